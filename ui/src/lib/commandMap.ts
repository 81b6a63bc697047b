// Generated from contract/commands.json by scripts/contract-types.mjs (scripts/update-contract at
// the top of the repository runs both); do not edit.
import type {
  AccountView, AppInfo, AppSettings, Bounds, ConflictView, ConnectResult, DiagRun, DirListing,
  HostGroup, HostMeta, HostStats, HostsMeta, InstallProgress, KeyGenerateRequest, KnownHostEntry,
  LoginEvent, MemberApproval, MissingAction, NotifyOptions, OrgKeyInstall, OrgKeyView, OrgView,
  PanelEvent, PanelShown, ProfileInput, PromptAnswer, ResolveChoice, ResolveResult, RunEvent,
  SessionEvent, Snippet, SshConfigFile, SshConfigWriteResult, SshHosts, SshKeys, SyncDevice,
  SyncEvent, SyncItemKind, SyncLogEntry, SyncPolicy, SyncSetup, SyncStatus, TerminalOutput,
  TerminalSettings, TransferEvent, TransferRequest, UpdateCheck, Volume, WatchEvent, WtState,
} from './types';

// Each command: the argument record the page sends (the channel goes under `channel`), its
// answer, and the messages on its channel.
export interface CommandMap {
  account_login: { args: Record<string, never>; answer: AccountView; channel: 'onEvent'; event: LoginEvent };
  account_login_cancel: { args: Record<string, never>; answer: null };
  account_login_reopen: { args: Record<string, never>; answer: null };
  account_logout: { args: Record<string, never>; answer: AccountView };
  account_set_server: { args: { url: string }; answer: AccountView };
  account_state: { args: Record<string, never>; answer: AccountView };
  app_check_update: { args: Record<string, never>; answer: UpdateCheck };
  app_install_update: { args: Record<string, never>; answer: null; channel: 'onProgress'; event: InstallProgress };
  app_open_url: { args: { url: string }; answer: null };
  app_set_locale: { args: { locale: string }; answer: null };
  app_settings_get: { args: Record<string, never>; answer: AppSettings };
  app_settings_set: { args: { settings: AppSettings }; answer: AppSettings };
  diag_cancel: { args: { runId: number }; answer: null };
  diag_ping: { args: { target: string; count?: number | null; intervalMs?: number | null; notify?: NotifyOptions | null }; answer: number; channel: 'onEvent'; event: RunEvent };
  diag_resolve: { args: { target: string }; answer: ResolveResult };
  diag_runs: { args: Record<string, never>; answer: DiagRun[] };
  diag_tcp: { args: { target: string; port?: number | null; count?: number | null; intervalMs?: number | null; notify?: NotifyOptions | null }; answer: number; channel: 'onEvent'; event: RunEvent };
  diag_traceroute: { args: { target: string; maxHops?: number | null }; answer: number; channel: 'onEvent'; event: RunEvent };
  fs_create_dir: { args: { parent: string; name: string }; answer: string };
  fs_delete_permanently: { args: { paths: string[] }; answer: null };
  fs_home: { args: Record<string, never>; answer: string };
  fs_list: { args: { path: string }; answer: DirListing };
  fs_open: { args: { path: string }; answer: null };
  fs_rename: { args: { path: string; newName: string }; answer: string };
  fs_reveal: { args: { path: string }; answer: null };
  fs_trash: { args: { paths: string[] }; answer: null };
  fs_unwatch: { args: { id: number }; answer: null };
  fs_volumes: { args: Record<string, never>; answer: Volume[] };
  fs_watch: { args: { path: string }; answer: number; channel: 'onEvent'; event: WatchEvent };
  get_app_info: { args: Record<string, never>; answer: AppInfo };
  hosts_meta_get: { args: Record<string, never>; answer: HostsMeta };
  hosts_meta_set_groups: { args: { groups: HostGroup[] }; answer: HostsMeta };
  hosts_meta_set_host: { args: { alias: string; meta?: HostMeta | null }; answer: HostsMeta };
  known_hosts_list: { args: Record<string, never>; answer: KnownHostEntry[] };
  known_hosts_remove: { args: { id: string }; answer: KnownHostEntry[] };
  org_key_add: { args: { orgId: string; keyName: string }; answer: OrgKeyView[] };
  org_key_install: { args: { orgId: string; itemId: string }; answer: OrgKeyInstall };
  org_key_remove: { args: { orgId: string; itemId: string }; answer: OrgKeyView[] };
  org_keys: { args: { orgId: string }; answer: OrgKeyView[] };
  org_list: { args: Record<string, never>; answer: OrgView[] };
  org_vault_create: { args: { orgId: string }; answer: OrgView };
  org_vault_join: { args: { orgId: string }; answer: OrgView };
  org_vault_recreate: { args: { orgId: string }; answer: OrgView };
  org_vault_sync: { args: { approve?: MemberApproval[] | null; orgId: string }; answer: OrgView };
  org_vault_trust_key: { args: { orgId: string }; answer: OrgView };
  platform_view_back: { args: Record<string, never>; answer: null };
  platform_view_hide: { args: Record<string, never>; answer: null };
  platform_view_navigate: { args: { path: string }; answer: null };
  platform_view_open_external: { args: Record<string, never>; answer: null };
  platform_view_reload: { args: Record<string, never>; answer: null };
  platform_view_set_bounds: { args: { bounds: Bounds }; answer: null };
  platform_view_show: { args: { bounds: Bounds }; answer: PanelShown };
  platform_view_subscribe: { args: Record<string, never>; answer: null; channel: 'onEvent'; event: PanelEvent };
  sftp_chmod: { args: { sessionId: number; path: string; mode: number }; answer: null };
  sftp_create_dir: { args: { sessionId: number; parent: string; name: string }; answer: string };
  sftp_delete: { args: { sessionId: number; paths: string[] }; answer: null };
  sftp_home: { args: { sessionId: number }; answer: string };
  sftp_list: { args: { sessionId: number; path: string }; answer: DirListing };
  sftp_rename: { args: { sessionId: number; path: string; newName: string }; answer: string };
  snippets_delete: { args: { id: string }; answer: Snippet[] };
  snippets_list: { args: Record<string, never>; answer: Snippet[] };
  snippets_save: { args: { snippet: Snippet }; answer: Snippet[] };
  ssh_answer: { args: { promptId: number; answer: PromptAnswer }; answer: null };
  ssh_config_read: { args: Record<string, never>; answer: SshConfigFile };
  ssh_config_write: { args: { text: string; original: string; overwrite: boolean; keepRefusedLines?: boolean | null }; answer: SshConfigWriteResult };
  ssh_connect: { args: { alias: string }; answer: ConnectResult; channel: 'onEvent'; event: SessionEvent };
  ssh_disconnect: { args: { sessionId: number }; answer: null };
  ssh_host_stats: { args: { sessionId: number }; answer: HostStats };
  ssh_hosts: { args: Record<string, never>; answer: SshHosts };
  ssh_key_delete: { args: { name: string }; answer: null };
  ssh_key_generate: { args: { request: KeyGenerateRequest }; answer: null };
  ssh_keys_list: { args: Record<string, never>; answer: SshKeys };
  ssh_terminal_close: { args: { id: number }; answer: null };
  ssh_terminal_open: { args: { sessionId: number; cols: number; rows: number }; answer: number; channel: 'onOutput'; event: TerminalOutput };
  ssh_terminal_resize: { args: { id: number; cols: number; rows: number }; answer: null };
  ssh_terminal_write: { args: { id: number; data: string }; answer: null };
  sync_change_password: { args: { current: string; next: string }; answer: null };
  sync_conflict: { args: { itemId: string }; answer: ConflictView };
  sync_device_revoke: { args: { deviceId: string }; answer: SyncDevice[] };
  sync_devices: { args: Record<string, never>; answer: SyncDevice[] };
  sync_lock: { args: Record<string, never>; answer: SyncStatus };
  sync_log: { args: Record<string, never>; answer: SyncLogEntry[] };
  sync_missing: { args: { itemId: string; action: MissingAction }; answer: SyncStatus };
  sync_now: { args: Record<string, never>; answer: SyncStatus };
  sync_reset_vault: { args: Record<string, never>; answer: SyncStatus };
  sync_resolve: { args: { itemId: string; choice: ResolveChoice; text?: string | null; revision: number }; answer: SyncStatus };
  sync_set_auto: { args: { enabled: boolean }; answer: SyncStatus };
  sync_set_policy: { args: { kind: SyncItemKind; name: string; policy: SyncPolicy }; answer: SyncStatus };
  sync_setup: { args: { password: string }; answer: SyncSetup };
  sync_state: { args: Record<string, never>; answer: SyncStatus };
  sync_subscribe: { args: Record<string, never>; answer: null; channel: 'onEvent'; event: SyncEvent };
  sync_unlock: { args: { password?: string | null; recoveryPhrase?: string | null }; answer: SyncStatus };
  terminal_settings_get: { args: Record<string, never>; answer: TerminalSettings };
  terminal_settings_set: { args: { settings: TerminalSettings }; answer: TerminalSettings };
  transfer_cancel: { args: { id: number }; answer: null };
  transfer_start: { args: { request: TransferRequest }; answer: number; channel: 'onEvent'; event: TransferEvent };
  wt_open: { args: { id: string }; answer: null };
  wt_profile_delete: { args: { id: string }; answer: WtState };
  wt_profile_save: { args: { profile: ProfileInput }; answer: WtState };
  wt_state: { args: Record<string, never>; answer: WtState };
}
