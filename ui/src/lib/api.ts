// The command layer: one object per service area, each method sending exactly one command with
// one argument record (keys in the order the core documents them). Methods that take a handler
// make a new channel for every call; the layer keeps no state and retries nothing.
import type { CommandMap } from './commandMap';
import {
  invokeCommand as call,
  invokeWithChannel,
  type BridgeChannel,
  type ChannelCommandName,
  type CommandArgs,
  type CommandChannel,
  type CommandEvent,
  type Handler,
} from './host';
import type {
  AppSettings,
  Bounds,
  HostGroup,
  HostMeta,
  InstallProgress,
  KeyGenerateRequest,
  LoginEvent,
  MemberApproval,
  MissingAction,
  PanelEvent,
  PingOptions,
  ProfileInput,
  PromptAnswer,
  ResolveChoice,
  RunEvent,
  SessionEvent,
  Snippet,
  SyncEvent,
  SyncItemKind,
  SyncPolicy,
  SyncUnlock,
  TcpOptions,
  TerminalOutput,
  TerminalSettings,
  TracerouteOptions,
  TransferEvent,
  TransferRequest,
  WatchEvent,
} from './types';

// Gets each piece of a terminal's output and the function to call once the emulator has it.
export type TerminalOutputHandler = (message: TerminalOutput, taken: () => void) => void;

// The commands whose channel goes under `onEvent`.
type EventCommand = {
  [K in ChannelCommandName]: CommandMap[K] extends { channel: 'onEvent' } ? K : never;
}[ChannelCommandName];

function withEvents<K extends EventCommand>(command: K, args: CommandArgs<K>, handler: Handler<CommandEvent<K>>) {
  return invokeWithChannel(command, args, 'onEvent' as CommandChannel<K>, handler).answer;
}

// ---- Application core --------------------------------------------------------------------

export const getAppInfo = () => call('get_app_info');
export const openAppUrl = (url: string) => call('app_open_url', { url });

export const appSettingsApi = {
  get: () => call('app_settings_get'),
  set: (settings: AppSettings) => call('app_settings_set', { settings }),
  setLocale: (locale: 'ru' | 'en') => call('app_set_locale', { locale }),
};

export const hostsMetaApi = {
  get: () => call('hosts_meta_get'),
  // null removes the entry
  setHost: (alias: string, meta: HostMeta | null) => call('hosts_meta_set_host', { alias, meta }),
  setGroups: (groups: HostGroup[]) => call('hosts_meta_set_groups', { groups }),
};

export const terminalSettingsApi = {
  get: () => call('terminal_settings_get'),
  set: (settings: TerminalSettings) => call('terminal_settings_set', { settings }),
};

export const snippetsApi = {
  list: () => call('snippets_list'),
  save: (snippet: Snippet) => call('snippets_save', { snippet }),
  remove: (id: string) => call('snippets_delete', { id }),
};

// ---- SSH sessions, terminals and files over SFTP -----------------------------------------

export const sshApi = {
  hosts: () => call('ssh_hosts'),
  configRead: () => call('ssh_config_read'),
  // `keepRefusedLines`: the user agreed to save lines ssh refuses (without it the core holds them).
  configWrite: (text: string, original: string, overwrite = false, keepRefusedLines = false) =>
    call('ssh_config_write', { text, original, overwrite, ...(keepRefusedLines ? { keepRefusedLines } : {}) }),
  keys: () => call('ssh_keys_list'),
  keyGenerate: (request: KeyGenerateRequest) => call('ssh_key_generate', { request }),
  keyDelete: (name: string) => call('ssh_key_delete', { name }),
  connect: (alias: string, onEvent: Handler<SessionEvent>) => withEvents('ssh_connect', { alias }, onEvent),
  answer: (promptId: number, answer: PromptAnswer) => call('ssh_answer', { promptId, answer }),
  disconnect: (sessionId: number) => call('ssh_disconnect', { sessionId }),
  // Each piece of output comes with the function that says the emulator has taken it: the host
  // holds further output until earlier output is acknowledged, so call it exactly once.
  terminalOpen: (sessionId: number, cols: number, rows: number, onOutput: TerminalOutputHandler) => {
    let channel: BridgeChannel | null = null;
    const call = invokeWithChannel('ssh_terminal_open', { sessionId, cols, rows }, 'onOutput', (message) => {
      const bytes = ArrayBuffer.isView(message) ? message.byteLength : 0;
      onOutput(message, () => {
        if (bytes > 0) channel?.acknowledge?.(bytes);
      });
    });
    channel = call.channel;
    return call.answer;
  },
  terminalWrite: (id: number, data: string) => call('ssh_terminal_write', { id, data }),
  terminalResize: (id: number, cols: number, rows: number) => call('ssh_terminal_resize', { id, cols, rows }),
  terminalClose: (id: number) => call('ssh_terminal_close', { id }),
  sftpHome: (sessionId: number) => call('sftp_home', { sessionId }),
  sftpList: (sessionId: number, path: string) => call('sftp_list', { sessionId, path }),
  sftpCreateDir: (sessionId: number, parent: string, name: string) =>
    call('sftp_create_dir', { sessionId, parent, name }),
  sftpRename: (sessionId: number, path: string, newName: string) => call('sftp_rename', { sessionId, path, newName }),
  sftpDelete: (sessionId: number, paths: string[]) => call('sftp_delete', { sessionId, paths }),
  sftpChmod: (sessionId: number, path: string, mode: number) => call('sftp_chmod', { sessionId, path, mode }),
};

export const hostStatsApi = {
  sample: (sessionId: number) => call('ssh_host_stats', { sessionId }),
};

export const knownHostsApi = {
  list: () => call('known_hosts_list'),
  remove: (id: string) => call('known_hosts_remove', { id }),
};

// ---- Local files and transfers -----------------------------------------------------------

export const fsApi = {
  volumes: () => call('fs_volumes'),
  home: () => call('fs_home'),
  list: (path: string) => call('fs_list', { path }),
  createDir: (parent: string, name: string) => call('fs_create_dir', { parent, name }),
  rename: (path: string, newName: string) => call('fs_rename', { path, newName }),
  trash: (paths: string[]) => call('fs_trash', { paths }),
  deletePermanently: (paths: string[]) => call('fs_delete_permanently', { paths }),
  open: (path: string) => call('fs_open', { path }),
  reveal: (path: string) => call('fs_reveal', { path }),
  // Answers the function that stops the watch: from then on the channel's messages (one may
  // already be on its way) reach a handler that ignores them, and `fs_unwatch` goes out without
  // waiting for its answer; the core then ends the channel.
  async watch(path: string, onEvent: Handler<WatchEvent>): Promise<() => void> {
    const { channel, answer } = invokeWithChannel('fs_watch', { path }, 'onEvent', onEvent);
    const id = await answer;
    return () => {
      if (channel) channel.onmessage = () => {};
      call('fs_unwatch', { id }).catch(() => {});
    };
  },
};

export const transferApi = {
  start: (request: TransferRequest, onEvent: Handler<TransferEvent>) =>
    withEvents('transfer_start', { request }, onEvent),
  cancel: (id: number) => call('transfer_cancel', { id }),
};

// ---- Service account and web panel -------------------------------------------------------

export const accountApi = {
  state: () => call('account_state'),
  login: (onEvent: Handler<LoginEvent>) => withEvents('account_login', {}, onEvent),
  loginCancel: () => call('account_login_cancel'),
  loginReopen: () => call('account_login_reopen'),
  logout: () => call('account_logout'),
  setServer: (url: string) => call('account_set_server', { url }),
};

export const platformViewApi = {
  show: (bounds: Bounds) => call('platform_view_show', { bounds }),
  setBounds: (bounds: Bounds) => call('platform_view_set_bounds', { bounds }),
  hide: () => call('platform_view_hide'),
  reload: () => call('platform_view_reload'),
  back: () => call('platform_view_back'),
  navigate: (path: string) => call('platform_view_navigate', { path }),
  openExternal: () => call('platform_view_open_external'),
  subscribe: (onEvent: Handler<PanelEvent>) => withEvents('platform_view_subscribe', {}, onEvent),
};

// ---- Organisations -----------------------------------------------------------------------

export const orgsApi = {
  list: () => call('org_list'),
  create: (orgId: string) => call('org_vault_create', { orgId }),
  join: (orgId: string) => call('org_vault_join', { orgId }),
  sync: (orgId: string, approve: MemberApproval[] = []) => call('org_vault_sync', { orgId, approve }),
  trustKey: (orgId: string) => call('org_vault_trust_key', { orgId }),
  recreate: (orgId: string) => call('org_vault_recreate', { orgId }),
  keys: (orgId: string) => call('org_keys', { orgId }),
  addKey: (orgId: string, keyName: string) => call('org_key_add', { orgId, keyName }),
  install: (orgId: string, itemId: string) => call('org_key_install', { orgId, itemId }),
  remove: (orgId: string, itemId: string) => call('org_key_remove', { orgId, itemId }),
};

// ---- Sync --------------------------------------------------------------------------------

export const syncApi = {
  state: () => call('sync_state'),
  subscribe: (onEvent: Handler<SyncEvent>) => withEvents('sync_subscribe', {}, onEvent),
  setup: (password: string) => call('sync_setup', { password }),
  // The record the caller gives, as it is.
  unlock: (request: SyncUnlock) => call('sync_unlock', request),
  lock: () => call('sync_lock'),
  now: () => call('sync_now'),
  setAuto: (enabled: boolean) => call('sync_set_auto', { enabled }),
  setPolicy: (kind: SyncItemKind, name: string, policy: SyncPolicy) => call('sync_set_policy', { kind, name, policy }),
  conflict: (itemId: string) => call('sync_conflict', { itemId }),
  // The revision is the one the conflict view showed; the merged text goes out only with the
  // choice "merged".
  resolve: (itemId: string, choice: ResolveChoice, revision: number, text?: string) =>
    call('sync_resolve', choice === 'merged' ? { itemId, choice, revision, text } : { itemId, choice, revision }),
  missing: (itemId: string, action: MissingAction) => call('sync_missing', { itemId, action }),
  changePassword: (current: string, next: string) => call('sync_change_password', { current, next }),
  resetVault: () => call('sync_reset_vault'),
  devices: () => call('sync_devices'),
  revokeDevice: (deviceId: string) => call('sync_device_revoke', { deviceId }),
  log: () => call('sync_log'),
};

// ---- Network diagnostics -----------------------------------------------------------------

export const diagApi = {
  resolve: (target: string) => call('diag_resolve', { target }),
  ping: ({ target, count, intervalMs, notify }: PingOptions, onEvent: Handler<RunEvent>) =>
    withEvents('diag_ping', { target, count, intervalMs, notify }, onEvent),
  // A null port is left out entirely: the core then uses the target's SSH port.
  tcp: ({ target, count, intervalMs, notify, port }: TcpOptions, onEvent: Handler<RunEvent>) =>
    withEvents(
      'diag_tcp',
      port == null ? { target, count, intervalMs, notify } : { target, count, intervalMs, notify, port },
      onEvent,
    ),
  traceroute: ({ target, maxHops }: TracerouteOptions, onEvent: Handler<RunEvent>) =>
    withEvents('diag_traceroute', { target, maxHops }, onEvent),
  cancel: (runId: number) => call('diag_cancel', { runId }),
  runs: () => call('diag_runs'),
};

// ---- Windows Terminal profiles and updates -----------------------------------------------

export const wtApi = {
  state: () => call('wt_state'),
  save: (profile: ProfileInput) => call('wt_profile_save', { profile }),
  remove: (id: string) => call('wt_profile_delete', { id }),
  open: (id: string) => call('wt_open', { id }),
};

export const updateApi = {
  check: () => call('app_check_update'),
  install: (onProgress: Handler<InstallProgress>) =>
    invokeWithChannel('app_install_update', {}, 'onProgress', onProgress).answer,
};
