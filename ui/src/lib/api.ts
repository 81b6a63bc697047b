// The command layer: one object per service area, each method sending exactly one command with
// one argument record (keys in the order the core documents them). Methods that take a handler
// make a new channel for every call; the layer keeps no state and retries nothing.
import { invokeCommand as call, invokeWithChannel, type BridgeChannel, type Handler } from './host';
import type {
  AccountView, AppInfo, AppSettings, Bounds, ConflictView, ConnectResult, DiagRun, DirListing,
  HostGroup, HostMeta, HostsMeta, HostStats, InstallProgress, KeyGenerateRequest, KnownHostEntry,
  LoginEvent, MemberApproval, MissingAction, OrgKeyView, OrgView, PanelEvent, PingOptions,
  ProfileInput, PromptAnswer, ResolveChoice, ResolveResult, RunEvent, SessionEvent, Snippet,
  SshConfigFile, SshConfigWriteResult, SshHosts, SshKeys, SyncDevice, SyncEvent, SyncItemKind,
  SyncLogEntry, SyncPolicy, SyncStatus, SyncUnlock, TcpOptions, TerminalOutput, TerminalSettings,
  TracerouteOptions, TransferEvent, TransferRequest, UpdateCheck, Volume, WatchEvent, WtState,
} from './types';

// Gets each piece of a terminal's output and the function to call once the emulator has it.
export type TerminalOutputHandler = (message: TerminalOutput, taken: () => void) => void;

function withEvents<T, M>(command: string, args: Record<string, unknown>, handler: Handler<M>): Promise<T> {
  return invokeWithChannel<T, M>(command, args, 'onEvent', handler).answer;
}

// ---- Application core --------------------------------------------------------------------

export const getAppInfo = () => call<AppInfo>('get_app_info');
export const openAppUrl = (url: string) => call<null>('app_open_url', { url });

export const appSettingsApi = {
  get: () => call<AppSettings>('app_settings_get'),
  set: (settings: AppSettings) => call<AppSettings>('app_settings_set', { settings }),
  setLocale: (locale: 'ru' | 'en') => call<null>('app_set_locale', { locale }),
};

export const hostsMetaApi = {
  get: () => call<HostsMeta>('hosts_meta_get'),
  // null removes the entry
  setHost: (alias: string, meta: HostMeta | null) => call<HostsMeta>('hosts_meta_set_host', { alias, meta }),
  setGroups: (groups: HostGroup[]) => call<HostsMeta>('hosts_meta_set_groups', { groups }),
};

export const terminalSettingsApi = {
  get: () => call<TerminalSettings>('terminal_settings_get'),
  set: (settings: TerminalSettings) => call<TerminalSettings>('terminal_settings_set', { settings }),
};

export const snippetsApi = {
  list: () => call<Snippet[]>('snippets_list'),
  save: (snippet: Snippet) => call<Snippet[]>('snippets_save', { snippet }),
  remove: (id: string) => call<Snippet[]>('snippets_delete', { id }),
};

// ---- SSH sessions, terminals and files over SFTP -----------------------------------------

export const sshApi = {
  hosts: () => call<SshHosts>('ssh_hosts'),
  configRead: () => call<SshConfigFile>('ssh_config_read'),
  configWrite: (text: string, original: string, overwrite = false) =>
    call<SshConfigWriteResult>('ssh_config_write', { text, original, overwrite }),
  keys: () => call<SshKeys>('ssh_keys_list'),
  keyGenerate: (request: KeyGenerateRequest) => call<unknown>('ssh_key_generate', { request }),
  keyDelete: (name: string) => call<null>('ssh_key_delete', { name }),
  connect: (alias: string, onEvent: Handler<SessionEvent>) =>
    withEvents<ConnectResult, SessionEvent>('ssh_connect', { alias }, onEvent),
  answer: (promptId: number, answer: PromptAnswer) => call<null>('ssh_answer', { promptId, answer }),
  disconnect: (sessionId: number) => call<null>('ssh_disconnect', { sessionId }),
  // Each piece of output comes with the function that says the emulator has taken it: the host
  // holds further output until earlier output is acknowledged, so call it exactly once.
  terminalOpen: (sessionId: number, cols: number, rows: number, onOutput: TerminalOutputHandler) => {
    let channel: BridgeChannel | null = null;
    const call = invokeWithChannel<number, TerminalOutput>('ssh_terminal_open', { sessionId, cols, rows }, 'onOutput', (message) => {
      const bytes = ArrayBuffer.isView(message) ? message.byteLength : 0;
      onOutput(message, () => {
        if (bytes > 0) channel?.acknowledge?.(bytes);
      });
    });
    channel = call.channel;
    return call.answer;
  },
  terminalWrite: (id: number, data: string) => call<null>('ssh_terminal_write', { id, data }),
  terminalResize: (id: number, cols: number, rows: number) => call<null>('ssh_terminal_resize', { id, cols, rows }),
  terminalClose: (id: number) => call<null>('ssh_terminal_close', { id }),
  sftpHome: (sessionId: number) => call<string>('sftp_home', { sessionId }),
  sftpList: (sessionId: number, path: string) => call<DirListing>('sftp_list', { sessionId, path }),
  sftpCreateDir: (sessionId: number, parent: string, name: string) =>
    call<string>('sftp_create_dir', { sessionId, parent, name }),
  sftpRename: (sessionId: number, path: string, newName: string) =>
    call<string>('sftp_rename', { sessionId, path, newName }),
  sftpDelete: (sessionId: number, paths: string[]) => call<null>('sftp_delete', { sessionId, paths }),
  sftpChmod: (sessionId: number, path: string, mode: number) => call<null>('sftp_chmod', { sessionId, path, mode }),
};

export const hostStatsApi = {
  sample: (sessionId: number) => call<HostStats>('ssh_host_stats', { sessionId }),
};

export const knownHostsApi = {
  list: () => call<KnownHostEntry[]>('known_hosts_list'),
  remove: (id: string) => call<KnownHostEntry[]>('known_hosts_remove', { id }),
};

// ---- Local files and transfers -----------------------------------------------------------

export const fsApi = {
  volumes: () => call<Volume[]>('fs_volumes'),
  home: () => call<string>('fs_home'),
  list: (path: string) => call<DirListing>('fs_list', { path }),
  createDir: (parent: string, name: string) => call<string>('fs_create_dir', { parent, name }),
  rename: (path: string, newName: string) => call<string>('fs_rename', { path, newName }),
  trash: (paths: string[]) => call<null>('fs_trash', { paths }),
  deletePermanently: (paths: string[]) => call<null>('fs_delete_permanently', { paths }),
  open: (path: string) => call<null>('fs_open', { path }),
  reveal: (path: string) => call<null>('fs_reveal', { path }),
  // Answers the function that stops the watch: from then on the channel's messages (one may
  // already be on its way) reach a handler that ignores them, and `fs_unwatch` goes out without
  // waiting for its answer; the core then ends the channel.
  async watch(path: string, onEvent: Handler<WatchEvent>): Promise<() => void> {
    const { channel, answer } = invokeWithChannel<number, WatchEvent>('fs_watch', { path }, 'onEvent', onEvent);
    const id = await answer;
    return () => {
      if (channel) channel.onmessage = () => {};
      call<null>('fs_unwatch', { id }).catch(() => {});
    };
  },
};

export const transferApi = {
  start: (request: TransferRequest, onEvent: Handler<TransferEvent>) =>
    withEvents<number, TransferEvent>('transfer_start', { request }, onEvent),
  cancel: (id: number) => call<null>('transfer_cancel', { id }),
};

// ---- Service account and web panel -------------------------------------------------------

export const accountApi = {
  state: () => call<AccountView>('account_state'),
  login: (onEvent: Handler<LoginEvent>) => withEvents<AccountView, LoginEvent>('account_login', {}, onEvent),
  loginCancel: () => call<null>('account_login_cancel'),
  loginReopen: () => call<null>('account_login_reopen'),
  logout: () => call<AccountView>('account_logout'),
  setServer: (url: string) => call<AccountView>('account_set_server', { url }),
};

export const platformViewApi = {
  show: (bounds: Bounds) => call<{ mode: 'embedded' | 'window' }>('platform_view_show', { bounds }),
  setBounds: (bounds: Bounds) => call<null>('platform_view_set_bounds', { bounds }),
  hide: () => call<null>('platform_view_hide'),
  reload: () => call<null>('platform_view_reload'),
  back: () => call<null>('platform_view_back'),
  navigate: (path: string) => call<null>('platform_view_navigate', { path }),
  openExternal: () => call<null>('platform_view_open_external'),
  subscribe: (onEvent: Handler<PanelEvent>) => withEvents<null, PanelEvent>('platform_view_subscribe', {}, onEvent),
};

// ---- Organisations -----------------------------------------------------------------------

export const orgsApi = {
  list: () => call<OrgView[]>('org_list'),
  create: (orgId: string) => call<OrgView>('org_vault_create', { orgId }),
  join: (orgId: string) => call<OrgView>('org_vault_join', { orgId }),
  sync: (orgId: string, approve: MemberApproval[] = []) => call<OrgView>('org_vault_sync', { orgId, approve }),
  trustKey: (orgId: string) => call<OrgView>('org_vault_trust_key', { orgId }),
  recreate: (orgId: string) => call<OrgView>('org_vault_recreate', { orgId }),
  keys: (orgId: string) => call<OrgKeyView[]>('org_keys', { orgId }),
  addKey: (orgId: string, keyName: string) => call<OrgKeyView[]>('org_key_add', { orgId, keyName }),
  install: (orgId: string, itemId: string) => call<{ path: string }>('org_key_install', { orgId, itemId }),
  remove: (orgId: string, itemId: string) => call<OrgKeyView[]>('org_key_remove', { orgId, itemId }),
};

// ---- Sync --------------------------------------------------------------------------------

export const syncApi = {
  state: () => call<SyncStatus>('sync_state'),
  subscribe: (onEvent: Handler<SyncEvent>) => withEvents<null, SyncEvent>('sync_subscribe', {}, onEvent),
  setup: (password: string) => call<{ state: SyncStatus; recoveryPhrase: string }>('sync_setup', { password }),
  // The record the caller gives, as it is.
  unlock: (request: SyncUnlock) => call<SyncStatus>('sync_unlock', request as unknown as Record<string, unknown>),
  lock: () => call<SyncStatus>('sync_lock'),
  now: () => call<SyncStatus>('sync_now'),
  setAuto: (enabled: boolean) => call<SyncStatus>('sync_set_auto', { enabled }),
  setPolicy: (kind: SyncItemKind, name: string, policy: SyncPolicy) =>
    call<SyncStatus>('sync_set_policy', { kind, name, policy }),
  conflict: (itemId: string) => call<ConflictView>('sync_conflict', { itemId }),
  // The merged text goes out only with the choice "merged".
  resolve: (itemId: string, choice: ResolveChoice, text?: string) =>
    call<SyncStatus>('sync_resolve', choice === 'merged' ? { itemId, choice, text } : { itemId, choice }),
  missing: (itemId: string, action: MissingAction) => call<SyncStatus>('sync_missing', { itemId, action }),
  changePassword: (current: string, next: string) => call<null>('sync_change_password', { current, next }),
  resetVault: () => call<SyncStatus>('sync_reset_vault'),
  devices: () => call<SyncDevice[]>('sync_devices'),
  revokeDevice: (deviceId: string) => call<SyncDevice[]>('sync_device_revoke', { deviceId }),
  log: () => call<SyncLogEntry[]>('sync_log'),
};

// ---- Network diagnostics -----------------------------------------------------------------

export const diagApi = {
  resolve: (target: string) => call<ResolveResult>('diag_resolve', { target }),
  ping: ({ target, count, intervalMs, notify }: PingOptions, onEvent: Handler<RunEvent>) =>
    withEvents<number, RunEvent>('diag_ping', { target, count, intervalMs, notify }, onEvent),
  // A null port is left out entirely: the core then uses the target's SSH port.
  tcp: ({ target, count, intervalMs, notify, port }: TcpOptions, onEvent: Handler<RunEvent>) =>
    withEvents<number, RunEvent>(
      'diag_tcp',
      port == null ? { target, count, intervalMs, notify } : { target, count, intervalMs, notify, port },
      onEvent,
    ),
  traceroute: ({ target, maxHops }: TracerouteOptions, onEvent: Handler<RunEvent>) =>
    withEvents<number, RunEvent>('diag_traceroute', { target, maxHops }, onEvent),
  cancel: (runId: number) => call<null>('diag_cancel', { runId }),
  runs: () => call<DiagRun[]>('diag_runs'),
};

// ---- Windows Terminal profiles and updates -----------------------------------------------

export const wtApi = {
  state: () => call<WtState>('wt_state'),
  save: (profile: ProfileInput) => call<WtState>('wt_profile_save', { profile }),
  remove: (id: string) => call<WtState>('wt_profile_delete', { id }),
  open: (id: string) => call<null>('wt_open', { id }),
};

export const updateApi = {
  check: () => call<UpdateCheck>('app_check_update'),
  install: (onProgress: Handler<InstallProgress>) =>
    invokeWithChannel<null, InstallProgress>('app_install_update', {}, 'onProgress', onProgress).answer,
};
