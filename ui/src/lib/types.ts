// The records the core's commands take and answer, as the interface sees them. Ids handed out
// by the core (sessions, terminals, prompts, watches) may be 0: "not known yet" is null.

import type { ErrorCause, ErrorKind } from './errorKinds';

// ---- Errors ------------------------------------------------------------------------------

// The kinds and causes come from the core's contract.
export type { ErrorCause, ErrorKind };

export interface ErrorRecord {
  kind: ErrorKind | string;
  message: string;
  // Why, where the kind alone does not say; the page words it, the message stays the detail.
  cause?: ErrorCause | string;
  // fileTooLarge: the reader's limit in bytes; answerTooLarge: the answer's
  sizeLimit?: number;
  // The one file the failure concerns (absolute), where the core names one, and its line.
  path?: string;
  // The keyword without a value (missingValue), the value that names no port (badPort).
  keyword?: string;
  value?: string;
  // hostKeyChanged; `line` also with `path`, the line of that file
  expected?: string;
  actual?: string;
  knownHosts?: string;
  line?: number;
  // http
  status?: number;
  code?: string | null;
  // sshRefusesLines: the first refused lines and how many there are in all
  refusedLines?: RefusedConfigLine[];
  refusedLineCount?: number;
}

// A line of a config text that ssh refuses (ssh_config_write holds the text over it).
export interface RefusedConfigLine {
  line: number;
  keyword: string;
  reason: string;
  // A line of another file ssh reads with the text (a synced config version makes ssh refuse
  // it there): that file, as "~/.ssh/extra.conf".
  file?: string;
}

// ---- Application core --------------------------------------------------------------------

export interface AppInfo {
  name: string;
  version: string;
  commit: string;
  commitShort: string;
  dirty: boolean;
  buildDate: string;
  os: string;
  arch: string;
}

export type LocaleSetting = 'system' | 'ru' | 'en';

export interface AppSettings {
  locale: LocaleSetting;
  notifications: { system: boolean };
  updatedAt?: number;
}

export interface HostMeta {
  group: string | null;
  tags: string[];
  os: string | null;
  color: string | null;
  terminalTheme: string | null;
  notes: string;
}

export interface HostGroup {
  id: string;
  name: string;
  color: string | null;
}

export interface HostsMeta {
  hosts: Record<string, HostMeta>;
  groups: HostGroup[];
  updatedAt: number;
}

export type CursorStyle = 'block' | 'bar' | 'underline';

export interface TerminalSettings {
  theme: string;
  fontFamily: string;
  fontSize: number;
  lineHeight: number;
  cursorStyle: CursorStyle;
  cursorBlink: boolean;
  scrollback: number;
  statusBar: boolean;
  statusMetrics: unknown;
  updatedAt: number;
}

export interface Snippet {
  id: string;
  name: string;
  command: string;
  description: string;
  hosts: string[];
  updatedAt: number;
}

// ---- SSH ---------------------------------------------------------------------------------

export interface HostConfig {
  alias: string;
  hostname: string;
  port: number;
  user: string | null;
  identityFiles: string[];
  identitiesOnly: boolean;
  proxyJump: string | null;
  proxyCommand: string | null;
  serverAliveInterval: number | null;
  serverAliveCountMax: number | null;
}

export interface SshHosts {
  configPath: string;
  hosts: HostConfig[];
  warnings: string[];
  // The same warnings as error records, for the page to word (absent from older cores).
  problems?: ErrorRecord[];
  // Every line of ~/.ssh/config that ssh refuses (the first of them) and how many there are
  // (absent from older cores).
  refusedLines?: RefusedConfigLine[];
  refusedLineCount?: number;
  // Why ~/.ssh/config itself could not be read, as ssh_config_read refuses it; null when it was
  // read or is missing.
  configError: ErrorRecord | null;
  // Why the editor does not take ~/.ssh/config although its hosts were read (larger than the
  // editor's limit), as ssh_config_read refuses it; null when the editor takes it.
  editError: ErrorRecord | null;
}

export interface SshConfigFile {
  path: string;
  text: string;
  exists: boolean;
  lineEnding: 'crlf' | 'lf';
}

export interface SshConfigWriteResult {
  file: SshConfigFile;
  hosts: number;
  backup: string | null;
  warnings: string[];
  // The same warnings as error records (absent from older cores).
  problems?: ErrorRecord[];
}

// The core answers null for what a key's files do not show: a ".pub only" key has no private
// path or format, a private key without its .pub file may have no comment.
export interface SshKeyInfo {
  name: string;
  privatePath: string | null;
  publicPath: string | null;
  kind: string | null;
  algorithm: string | null;
  bits: number | null;
  fingerprint: string | null;
  comment: string | null;
  publicKey: string | null;
  encrypted: boolean | null;
  format: 'pem' | 'openssh' | 'putty' | null;
  modified: number | null;
  usedBy: string[];
}

export interface SshKeys {
  dir: string;
  keys: SshKeyInfo[];
  defaultComment: string;
}

export interface KeyGenerateRequest {
  name: string;
  keyType: 'ed25519' | 'ecdsaP256' | 'rsa4096';
  comment: string;
  passphrase: string | null;
}

export interface ConnectResult {
  sessionId: number;
  created: boolean;
}

export type SessionEvent =
  | { type: 'stage'; stage: 'connecting' | 'authenticating' | 'connected' }
  | { type: 'hostKey'; promptId: number; host: string; port: number; algorithm: string; fingerprint: string }
  | { type: 'passphrase'; promptId: number; keyPath: string; retry: boolean }
  | { type: 'password'; promptId: number; user: string; host: string; retry: boolean }
  | {
      type: 'keyboardInteractive';
      promptId: number;
      name: string;
      instructions: string;
      prompts: { prompt: string; echo: boolean }[];
    };

export interface PromptAnswer {
  accept?: boolean;
  values?: string[] | null;
}

// Terminal output: the terminal's bytes, then one exit record when the channel closes.
export type TerminalOutput = Uint8Array | { type: 'exit'; code: number | null };

export interface HostStats {
  supported: boolean;
  os: string;
  cpu: { total: number; idle: number };
  memory: { totalKb: number; availableKb: number };
  network: { rxBytes: number; txBytes: number };
  uptimeSecs: number;
  sessions: { user: string; tty: string; from: string; since: string }[];
  disk: { mount: string; totalKb: number; usedKb: number; availableKb: number; usePercent: number };
  sampledAtMs: number;
}

export interface KnownHostEntry {
  id: string;
  source: 'app' | 'user';
  hosts: string;
  keyType: string;
  fingerprint: string;
  marker: string | null;
  line: number;
}

// ---- Files and transfers -----------------------------------------------------------------

export interface Volume {
  name: string;
  mountPoint: string;
  fs: string;
  totalBytes: number;
  availableBytes: number;
  removable: boolean;
}

export type EntryKind = 'file' | 'directory' | 'symlink' | 'other';

export interface DirEntry {
  name: string;
  path: string;
  kind: EntryKind;
  size: number;
  modified: number | null;
  hidden: boolean;
  readonly: boolean;
  mode: number | null;
  linkTarget: string | null;
  targetKind: EntryKind | null;
  // The name is not valid text and another entry of the folder is shown the same way: the
  // path names nothing, and every file action on the entry is refused.
  unreachable: boolean;
}

export interface DirListing {
  path: string;
  parent: string | null;
  entries: DirEntry[];
}

export type WatchEvent = { type: 'changed' } | { type: 'error'; message: string };

export type Location = { kind: 'local' } | { kind: 'sftp'; sessionId: number };

export interface TransferRequest {
  from: Location;
  to: Location;
  sources: string[];
  destDir: string;
  mode: 'copy' | 'move';
}

export type TransferEvent =
  | { type: 'scanned'; totalBytes: number; totalFiles: number }
  | { type: 'progress'; doneBytes: number; doneFiles: number; current: string }
  | { type: 'done'; created: string[]; skipped: number }
  | { type: 'failed'; error: ErrorRecord };

// ---- Account and web panel ---------------------------------------------------------------

export interface AccountView {
  signedIn: boolean;
  user: { id: string; email: string; name: string; nickname: string } | null;
  server: string;
  deviceId: string;
  deviceName: string;
}

// "browserFailed": the browser did not take the page, or the program started for it failed; the
// sign-in waits all the same for the page opened by hand.
export type LoginEvent =
  | { type: 'browserOpened'; url: string }
  | { type: 'browserFailed'; url: string; error: ErrorRecord }
  | { type: 'waiting' }
  | { type: 'exchanging' };

// The answer of platform_view_show.
export interface PanelShown {
  mode: 'embedded' | 'window';
}

export interface Bounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type PanelEvent =
  { type: 'loading'; loading: boolean } | { type: 'navigated'; url: string; title: string } | { type: 'signedOut' };

// ---- Organisations -----------------------------------------------------------------------

export interface OrgView {
  orgId: string;
  name: string;
  slug: string;
  exists: boolean;
  joined: boolean;
  unlocked: boolean;
  canEdit: boolean;
  keyCount: number;
  pendingMembers: {
    userId: string;
    name: string;
    fingerprint: string;
    status: 'new' | 'known' | 'changed';
    oldFingerprint: string | null;
  }[];
  keyChanged: boolean;
  keyHolders: number | null;
}

export interface MemberApproval {
  userId: string;
  fingerprint: string;
}

// The answer of org_key_install: where the key was written.
export interface OrgKeyInstall {
  path: string;
}

export interface OrgKeyView {
  itemId: string;
  name: string;
  algorithm: string;
  fingerprint: string;
  comment: string;
  addedBy: string;
  updatedAt: number;
  installedAs: string | null;
}

// ---- Sync --------------------------------------------------------------------------------

export type SyncItemKind = 'sshConfig' | 'sshKey' | 'knownHosts' | 'hostMeta' | 'appSettings' | 'snippets';
export type SyncPolicy = 'sync' | 'thisPcOnly' | 'ask';

export type SyncItemStatus =
  'synced' | 'localChanges' | 'remoteChanges' | 'conflict' | 'ask' | 'thisPcOnly' | 'missingLocal' | 'deletedElsewhere';

// What holds a config file's place on this computer: a private key, a file that cannot be read
// whole (larger than 1 MiB; not text or not readable), which is treated as one, or a file that
// ssh does not read as configuration.
export type LocalKeyReason = 'privateKey' | 'tooLarge' | 'unreadable' | 'notConfig';

// Why the vault's version of an item could not be written on this computer: larger than 1 MiB
// as it would be written here, not text, or refused by this computer's checks of its kind.
export type UnwritableReason = 'tooLarge' | 'notText' | 'refused';

export interface SyncItem {
  id: string;
  kind: SyncItemKind;
  name: string;
  status: SyncItemStatus;
  policy: SyncPolicy;
  updatedAt: number | null;
  deviceName: string | null;
  // A config item whose file on this computer is a private key, cannot be read whole and may be
  // one, or is not configuration ssh reads: the vault's version can be neither written nor kept
  // here, and the file is never replaced or removed for it. The reason says which; null when
  // localIsKey is false.
  localIsKey: boolean;
  localKeyReason: LocalKeyReason | null;
  // A conflict whose vault version the last sync could not write here, and why; null otherwise.
  unwritableReason: UnwritableReason | null;
  // known_hosts: how many host keys ssh reads on this computer stay here, and the first of them.
  keptCount: number;
  keptLines: KeptHostLine[];
}

// A known_hosts line ssh reads here that no other device gets, and why: its first word is one
// ssh's config reader could take for a setting, it holds a quote mark that reader could stop
// at, it is not plain text, or it is too long.
export interface KeptHostLine {
  text: string;
  reason: 'configWord' | 'quote' | 'notText' | 'tooLong' | 'markerSpacing';
}

export interface SyncStatus {
  status: 'signedOut' | 'noVault' | 'locked' | 'idle' | 'syncing' | 'offline' | 'error';
  lastSyncAt: number | null;
  lastError: { kind: string; message: string } | null;
  vault: { vaultId: string; keyVersion: number; createdAt: number } | null;
  autoSync: boolean;
  items: SyncItem[];
  identityFingerprint: string | null;
}

export type SyncEvent =
  | { type: 'state'; state: SyncStatus }
  | { type: 'progress'; stage: 'pull' | 'apply' | 'push'; done: number; total: number };

// The answer of sync_setup.
export interface SyncSetup {
  state: SyncStatus;
  recoveryPhrase: string;
}

export type SyncUnlock = { password: string } | { recoveryPhrase: string };

export interface ConflictView {
  itemId: string;
  kind: SyncItemKind;
  name: string;
  local: string;
  remote: string;
  base: string | null;
  // The service's revision of the vault version shown; a choice names it, so that only that
  // version is ever taken.
  revision: number;
  // Lines of the vault's version that would make ssh run programs on this computer.
  commands?: string[];
  // Why ssh here would read the file as configuration: the Include lines of this computer's
  // config that reach it, or its own path when it was a synced config file.
  readAsConfig?: string[];
  // Config files ssh reads here that could not be read, with why: where they reach is unknown,
  // so a key pair or known_hosts file waits for the user.
  unreadConfig?: string[];
  // The same files with why, as causes the page words (the English above stays behind "Details").
  unreadConfigCauses?: UnreadConfigCause[];
  // The private keys, here or in the vault, that the Include lines of the vault's config version
  // would make ssh read as configuration ("~/.ssh/kt8").
  keysReadAsConfig?: string[];
  // The lines the vault's config version adds that ssh on this computer would refuse, named as
  // the editor's refusal names them (line numbers in the vault's version), the first of them;
  // and how many there are.
  refusedLines?: RefusedConfigLine[];
  refusedLineCount?: number;
}

export type ResolveChoice = 'local' | 'remote' | 'merged';
export type MissingAction = 'restore' | 'stopSyncing' | 'deleteEverywhere';

export interface SyncDevice {
  deviceId: string;
  name: string;
  platform: string;
  appVersion: string;
  lastSeenAt: number;
  lastSyncAt: number | null;
  current: boolean;
  revoked: boolean;
}

export interface UnreadConfigCause {
  file: string;
  cause: string;
  values: Record<string, string>;
}

export interface SyncLogEntry {
  at: number;
  level: 'info' | 'warn' | 'error';
  // The core's English sentence; an entry from before causes holds only this, in the language it
  // was written in.
  message: string;
  cause?: string;
  values?: Record<string, string>;
  // The failure the entry reports.
  error?: ErrorRecord;
}

// ---- Diagnostics -------------------------------------------------------------------------

export interface NotifyOptions {
  onUp: boolean;
  onDown: boolean;
  stopOnUp: boolean;
}

export interface PingOptions {
  target: string;
  count: number;
  intervalMs: number;
  notify: NotifyOptions;
}

export interface TcpOptions extends PingOptions {
  // null: the target's SSH port
  port: number | null;
}

export interface TracerouteOptions {
  target: string;
  maxHops: number;
}

export interface DiagSummary {
  sent: number;
  received: number;
  lossPct: number;
  minMs: number | null;
  avgMs: number | null;
  maxMs: number | null;
  jitterMs: number | null;
}

export type RunEvent =
  | { type: 'probe'; seq: number; rttMs: number | null; ttl: number | null; address: string | null }
  | { type: 'tcp'; seq: number; ok: boolean; rttMs: number | null; error: string | null }
  | { type: 'hop'; hop: number; address: string | null; rttMs: number[] | null }
  | { type: 'state'; state: 'up' | 'down' | 'unknown'; initial: boolean; at: number }
  | { type: 'summary'; summary: DiagSummary }
  | { type: 'done'; summary: DiagSummary }
  | { type: 'error'; kind: string; message: string };

export interface ResolveResult {
  target: string;
  host: string;
  port: number;
  addresses: string[];
}

export interface DiagRun {
  runId: number;
  kind: 'ping' | 'traceroute' | 'tcp';
  target: string;
  port: number | null;
  startedAt: number;
  state: 'unknown' | 'up' | 'down';
  notify: NotifyOptions;
  sent: number;
  received: number;
}

// ---- Windows Terminal --------------------------------------------------------------------

export type ProfileKind = 'ssh' | 'command';

export interface ProfileInput {
  id?: string | null;
  name: string;
  kind: ProfileKind;
  host?: string | null;
  commandline?: string | null;
  startingDirectory?: string | null;
  icon?: string | null;
  colorScheme?: string | null;
  tabColor?: string | null;
  fontFace?: string | null;
  fontSize?: number | null;
}

export interface WtProfile {
  id: string;
  name: string;
  kind: ProfileKind;
  host: string | null;
  commandline: string | null;
  startingDirectory: string | null;
  icon: string | null;
  colorScheme: string | null;
  tabColor: string | null;
  fontFace: string | null;
  fontSize: number | null;
  guid: string;
  command: string;
}

export interface SchemeEntry {
  name: string;
  background: string;
  foreground: string;
  cursorColor?: string;
  selectionBackground?: string;
  source: 'pel' | 'builtin' | 'user';
  // the sixteen terminal colours (black … brightWhite)
  [colour: string]: string | undefined;
}

export interface WtState {
  supported: boolean;
  installs: {
    kind: 'stable' | 'preview' | 'canary' | 'unpackaged';
    label: string;
    settingsPath: string;
    hasSettings: boolean;
  }[];
  fragmentPath: string;
  wtPath: string | null;
  sshPath: string | null;
  profiles: WtProfile[];
  schemes: SchemeEntry[];
  warnings: string[];
}

// ---- Updater -----------------------------------------------------------------------------

export interface UpdateRelease {
  version: string;
  name: string;
  notes: string;
  publishedAt: string | null;
  [key: string]: unknown;
}

export interface UpdateCheck {
  current: string;
  latest: UpdateRelease | null;
  available: boolean;
  checkedAt: number;
  installKind: 'auto' | 'manual';
  manualReason: 'unsupported' | 'pacman' | null;
}

export interface InstallProgress {
  stage: 'downloading' | 'installing';
  downloaded: number;
  total: number | null;
}
