// The demo data the preview answers with: the commands the core has so far, over an
// in-memory home folder, three SSH hosts and their remote folders, plus the host's window
// operations. Nothing here ever leaves the page.
import { links } from '../../src/lib/links';
import { orgKeyInstallName } from '../../src/sync/orgs';
import type { AccountView, OrgKeyView, OrgView } from '../../src/lib/types';
import { DemoBackend, PlainRejection, type DemoChannel } from './backend';

type Args = Record<string, unknown>;

const HOME = '/home/demo';
const REMOTE_HOME = '/home/deploy';
const now = Date.now();

function appError(kind: string, message: string): { kind: string; message: string } {
  return { kind, message };
}

// The demo's stand-in for the core's reading of a config as ssh reads it: the plainest of the
// lines ssh refuses (a keyword with no value, an empty value, a quote left open).
function demoRefusedLines(text: string): { line: number; keyword: string; reason: string }[] {
  const refused: { line: number; keyword: string; reason: string }[] = [];
  text.split('\n').forEach((raw, index) => {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) return;
    const [keyword, ...rest] = line.split(/[\s=]+/);
    const value = rest
      .join(' ')
      .replace(/\s#.*$/, '')
      .trim();
    let reason: string | null = null;
    if ((value.match(/"/g) ?? []).length % 2 === 1) reason = 'badQuotes';
    else if (value === '' || value.startsWith('#') || /(^|\s)(""|'')(\s|$)/.test(value)) reason = 'noValue';
    if (reason) refused.push({ line: index + 1, keyword, reason });
  });
  return refused;
}

// ---- A small file tree, one per side --------------------------------------------------

interface Node {
  kind: 'file' | 'directory';
  size: number;
  modified: number;
  mode: number;
  children?: Map<string, Node>;
}

function dir(entries: Record<string, Node> = {}): Node {
  return {
    kind: 'directory',
    size: 0,
    modified: now - 86_400_000,
    mode: 0o755,
    children: new Map(Object.entries(entries)),
  };
}

function file(size: number, daysAgo = 1): Node {
  return { kind: 'file', size, modified: now - daysAgo * 86_400_000, mode: 0o644 };
}

class Tree {
  constructor(
    readonly root: Node,
    readonly remote: boolean,
  ) {}

  find(path: string): Node | undefined {
    let node: Node | undefined = this.root;
    for (const part of path.split('/').filter(Boolean)) node = node?.children?.get(part);
    return node;
  }

  folder(path: string): Node {
    if (!path.startsWith('/')) throw appError('invalidPath', `path must be absolute: ${path}`);
    const node = this.find(path);
    if (!node) throw appError('notFound', `${path}: No such file or directory (os error 2)`);
    if (node.kind !== 'directory') throw appError('notADirectory', `${path}: Not a directory (os error 20)`);
    return node;
  }

  list(path: string) {
    const node = this.folder(path);
    const clean = path === '/' ? '' : path.replace(/\/$/, '');
    const entries = [...node.children!.entries()]
      .map(([name, child]) => ({
        name,
        path: `${clean}/${name}`,
        kind: child.kind,
        size: child.size,
        modified: child.modified,
        hidden: name.startsWith('.'),
        readonly: false,
        mode: this.remote ? child.mode : null,
        linkTarget: null,
        targetKind: null,
        unreachable: false,
      }))
      .sort((a, b) => a.name.toLowerCase().localeCompare(b.name.toLowerCase()));
    return { path: clean || '/', parent: clean ? clean.slice(0, clean.lastIndexOf('/')) || '/' : null, entries };
  }

  split(path: string): [Node, string] {
    const at = path.lastIndexOf('/');
    return [this.folder(path.slice(0, at) || '/'), path.slice(at + 1)];
  }

  create(parent: string, name: string): string {
    if (!name || name === '.' || name === '..' || name.includes('/'))
      throw appError('invalidName', `invalid name: ${name}`);
    const folder = this.folder(parent);
    if (folder.children!.has(name)) throw appError('alreadyExists', `${parent}/${name}: File exists (os error 17)`);
    folder.children!.set(name, dir());
    return `${parent.replace(/\/$/, '')}/${name}`;
  }

  rename(path: string, newName: string): string {
    const [folder, name] = this.split(path);
    const node = folder.children!.get(name);
    if (!node) throw appError('notFound', `${path}: No such file or directory (os error 2)`);
    if (newName === name) return path;
    if (folder.children!.has(newName)) throw appError('alreadyExists', `${newName}: File exists (os error 17)`);
    folder.children!.delete(name);
    folder.children!.set(newName, node);
    return `${path.slice(0, path.lastIndexOf('/'))}/${newName}`;
  }

  remove(paths: unknown): void {
    for (const path of paths as string[]) {
      const [folder, name] = this.split(path);
      if (!folder.children!.delete(name)) throw appError('notFound', `${path}: No such file or directory (os error 2)`);
    }
  }
}

const local = new Tree(
  dir({
    Documents: dir({ 'notes.md': file(2_418), 'invoice-2024.pdf': file(184_320, 30) }),
    Downloads: dir({ 'backup.tar.gz': file(48_234_112, 3), 'image.iso': file(734_003_200, 12) }),
    Projects: dir({ site: dir({ 'index.html': file(5_120), 'style.css': file(2_048) }) }),
    '.bashrc': file(3_771, 90),
    'todo.txt': file(312),
  }),
  false,
);

const remote = new Tree(
  dir({
    app: dir({ 'docker-compose.yml': file(1_204), '.env': file(388) }),
    logs: dir({ 'access.log': file(9_437_184, 0), 'error.log': file(48_211, 0) }),
    backups: dir({ 'db-2025-01-06.sql.gz': file(128_974_848, 2) }),
    '.profile': file(807, 200),
  }),
  true,
);

// Local paths are under the demo home; the tree's root stands for "/home/demo".
function localPath(path: unknown): string {
  const text = String(path);
  if (!text.startsWith('/')) throw appError('invalidPath', `path must be absolute: ${text}`);
  if (text === HOME || text === `${HOME}/`) return '/';
  if (text.startsWith(`${HOME}/`)) return text.slice(HOME.length);
  throw appError('notFound', `${text}: No such file or directory (os error 2)`);
}

function remotePath(path: unknown): string {
  const text = String(path);
  if (text === REMOTE_HOME || text === `${REMOTE_HOME}/`) return '/';
  if (text.startsWith(`${REMOTE_HOME}/`)) return text.slice(REMOTE_HOME.length);
  throw appError('notFound', `${text}: no such file`);
}

function withPrefix<T extends { path: string; parent: string | null; entries: { path: string }[] }>(
  listing: T,
  prefix: string,
): T {
  return {
    ...listing,
    path: listing.path === '/' ? prefix : prefix + listing.path,
    parent:
      listing.parent === null
        ? prefix.slice(0, prefix.lastIndexOf('/')) || '/'
        : listing.parent === '/'
          ? prefix
          : prefix + listing.parent,
    entries: listing.entries.map((entry) => ({ ...entry, path: prefix + entry.path })),
  };
}

// ---- Demo stores ----------------------------------------------------------------------

const hosts = [
  {
    alias: 'prod-1',
    hostname: '203.0.113.10',
    port: 22,
    user: 'deploy',
    identityFiles: ['~/.ssh/id_ed25519'],
    identitiesOnly: true,
    proxyJump: null,
    proxyCommand: null,
    serverAliveInterval: 30,
    serverAliveCountMax: 3,
  },
  {
    alias: 'backup',
    hostname: 'backup.example.net',
    port: 2222,
    user: 'root',
    identityFiles: [],
    identitiesOnly: false,
    proxyJump: null,
    proxyCommand: null,
    serverAliveInterval: null,
    serverAliveCountMax: null,
  },
  {
    alias: 'staging',
    hostname: '198.51.100.7',
    port: 22,
    user: null,
    identityFiles: [],
    identitiesOnly: false,
    proxyJump: null,
    proxyCommand: null,
    serverAliveInterval: null,
    serverAliveCountMax: null,
  },
];

let configText = hosts
  .map(
    (host) =>
      `Host ${host.alias}\n  HostName ${host.hostname}\n${host.port !== 22 ? `  Port ${host.port}\n` : ''}${host.user ? `  User ${host.user}\n` : ''}`,
  )
  .join('\n');

let appSettings = { locale: 'system', notifications: { system: true }, updatedAt: 0 };
let hostsMeta = {
  hosts: {
    'prod-1': {
      group: 'g-prod',
      tags: ['api', 'prod'],
      os: 'ubuntu',
      color: '#2563EB',
      terminalTheme: null,
      notes: '',
    },
    backup: { group: null, tags: [], os: 'debian', color: null, terminalTheme: null, notes: 'Nightly dumps.' },
  } as Record<string, unknown>,
  groups: [{ id: 'g-prod', name: 'Production', color: '#e11d48' as string | null }],
  updatedAt: now - 3_600_000,
};
let terminalSettings = {
  theme: 'pel-dark',
  fontFamily: 'JetBrains Mono',
  fontSize: 14,
  lineHeight: 1.2,
  cursorStyle: 'block',
  cursorBlink: true,
  scrollback: 10000,
  statusBar: true,
  statusMetrics: null,
  updatedAt: 0,
};
let snippets = [
  {
    id: 'c6f1d0a4-6a7e-4b55-9b1e-2f7c5d3e9a10',
    name: 'Disk usage',
    command: 'df -h',
    description: 'Free space per mount',
    hosts: [],
    updatedAt: now - 7_200_000,
  },
];
// What a fresh demo vault holds: one item in each status, the config in conflict with a laptop.
interface DemoSyncItem {
  id: string;
  kind: string;
  name: string;
  status: string;
  policy: 'sync' | 'thisPcOnly' | 'ask';
  updatedAt: number | null;
  deviceName: string | null;
  localIsKey: boolean;
  localKeyReason: 'privateKey' | 'tooLarge' | 'unreadable' | 'notConfig' | null;
  unwritableReason: 'tooLarge' | 'notText' | 'refused' | null;
  keptCount: number;
  keptLines: { text: string; reason: 'configWord' | 'quote' | 'notText' | 'tooLong' }[];
}

function demoSyncItems(): DemoSyncItem[] {
  const entry = (
    id: string,
    kind: string,
    name: string,
    status: string,
    policy: DemoSyncItem['policy'] = 'sync',
    deviceName: string | null = null,
  ): DemoSyncItem => ({
    id,
    kind,
    name,
    status,
    policy,
    updatedAt: now - 3_600_000,
    deviceName,
    localIsKey: false,
    localKeyReason: null,
    unwritableReason: null,
    keptCount: 0,
    keptLines: [],
  });
  return [
    entry('demo-config', 'sshConfig', 'config', 'conflict', 'sync', 'laptop'),
    entry('demo-key-new', 'sshKey', 'id_ed25519', 'ask', 'ask'),
    entry('demo-key-old', 'sshKey', 'id_rsa_old', 'missingLocal', 'sync', 'laptop'),
    entry('demo-key-gone', 'sshKey', 'id_test', 'deletedElsewhere', 'sync', 'old-desktop'),
    entry('demo-key-deploy', 'sshKey', 'id_deploy', 'synced'),
    {
      ...entry('demo-known-hosts', 'knownHosts', 'known_hosts', 'localChanges'),
      // A host named like a config keyword, as ssh records it after -o HostKeyAlias=tunnel.
      keptCount: 1,
      keptLines: [
        {
          text: 'tunnel ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPZmKPE/LYvxVkW+Qbh7+uIXcltPpobl4e0iyf7Zjo6U',
          reason: 'configWord',
        },
      ],
    },
    entry('demo-hosts-meta', 'hostMeta', 'hosts-meta', 'remoteChanges', 'sync', 'laptop'),
    entry('demo-settings', 'appSettings', 'settings', 'thisPcOnly', 'thisPcOnly'),
    entry('demo-snippets', 'snippets', 'snippets', 'synced'),
  ];
}

// The vault's revision of the config the demo shows in conflict.
const DEMO_CONFLICT_REVISION = 7;

// The laptop's side of the config conflict: a port changed and a host added.
function remoteConfigText(local: string): string {
  return `${local.replace('  Port 2222\n', '  Port 2200\n')}\nHost laptop-only\n  HostName 192.0.2.44\n`;
}

const keys = [
  {
    name: 'id_ed25519',
    privatePath: `${HOME}/.ssh/id_ed25519`,
    publicPath: `${HOME}/.ssh/id_ed25519.pub`,
    kind: 'ED25519',
    algorithm: 'ssh-ed25519',
    bits: 256,
    fingerprint: 'SHA256:3n8Vx1aJ8c2pQk7YbV0mE4tXyWq9rUo5sZdLhKfG2Ns',
    comment: 'demo@workstation',
    publicKey: 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIDemoKeyOnlyForThePreviewxxxxxxxxxxxxxxxx demo@workstation',
    encrypted: false,
    format: 'openssh',
    modified: now - 40 * 86_400_000,
    usedBy: ['prod-1'],
  },
];
// One organisation per stage of its vault: open with a shared key and two members waiting
// (one of them with a changed key), a changed vault key, a lost one, access requested, not
// joined, and no vault yet.

interface DemoOrg extends Omit<OrgView, 'keyCount'> {
  keys: OrgKeyView[];
}

function demoOrgs(): DemoOrg[] {
  const base = {
    exists: true,
    joined: true,
    unlocked: false,
    canEdit: false,
    pendingMembers: [],
    keyChanged: false,
    keyHolders: 3,
    keys: [],
  };
  return [
    {
      ...base,
      orgId: 'org-acme',
      name: 'Acme',
      slug: 'acme',
      unlocked: true,
      canEdit: true,
      pendingMembers: [
        {
          userId: 'b7e2c1d0-5a4f-4e21-9c3b-8d7e6f5a4b3c',
          name: 'Mia Lund',
          fingerprint: 'SHA256:miaLundIdentityKey4Qx7w2ZbN9rTy5uVc3PdK8e',
          status: 'new',
          oldFingerprint: null,
        },
        {
          userId: '4f1a9c2e-7b3d-4c5e-8f6a-1b2c3d4e5f60',
          name: '',
          fingerprint: 'SHA256:unnamedMemberNewKey7Hs2LmQ9pXw4ZvB6nRt1k',
          status: 'changed',
          oldFingerprint: 'SHA256:unnamedMemberOldKey2Jd8NfT5qYc3WxA7mLp0e',
        },
      ],
      keys: [
        {
          itemId: 'demo-org-key-deploy',
          name: 'deploy_ci',
          algorithm: 'ssh-ed25519',
          fingerprint: 'SHA256:deployCiSharedKey9Vb3Nx7Qm2Wz5Rt8Ly4Kp1Hc6',
          comment: 'ci@acme',
          addedBy: 'Erin Holt',
          updatedAt: now - 2 * 86_400_000,
          installedAs: null,
        },
      ],
    },
    { ...base, orgId: 'org-borealis', name: 'Borealis Labs', slug: 'borealis-labs', keyChanged: true },
    { ...base, orgId: 'org-cobalt', name: 'Cobalt', slug: 'cobalt', canEdit: true, keyHolders: 0 },
    { ...base, orgId: 'org-dune', name: 'Dune Works', slug: 'dune-works' },
    { ...base, orgId: 'org-eastgate', name: 'Eastgate', slug: 'eastgate', joined: false },
    {
      ...base,
      orgId: 'org-fjord',
      name: 'Fjord Systems',
      slug: 'fjord',
      exists: false,
      joined: false,
      canEdit: true,
      keyHolders: null,
    },
  ];
}

function orgView({ keys: shared, ...view }: DemoOrg): OrgView {
  return { ...view, keyCount: view.exists ? shared.length : 0 };
}

let knownHosts = [
  {
    id: 'app:1:SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8',
    source: 'app',
    hosts: '203.0.113.10',
    keyType: 'ssh-ed25519',
    fingerprint: 'SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8',
    marker: null,
    line: 1,
  },
];

// ---- Service account --------------------------------------------------------------------

const defaultServer = links.projectSite.replace(/\/+$/, '');
let account: AccountView = {
  signedIn: false,
  user: null,
  server: defaultServer,
  deviceId: '7d444840-9dc0-41c1-9b4e-2f1c3a5e8d21',
  deviceName: 'workstation',
};

let pendingLogin: string | null = null;
let loginCancel: (() => void) | null = null;

// ---- Sessions, terminals, watches, transfers ------------------------------------------

const sessions = new Map<number, string>();
let nextSession = 0;
let nextPrompt = 0;
const prompts = new Map<number, (answer: Args) => void>();
const terminals = new Map<number, { channel: DemoChannel; session: number }>();
let nextTerminal = 0;
const watches = new Map<number, { channel: DemoChannel; path: string }>();
let nextWatch = 0;
const transfers = new Map<number, { cancelled: boolean }>();
let nextTransfer = 1;
const encoder = new TextEncoder();

function session(args: Args): number {
  const id = Number(args.sessionId);
  if (!sessions.has(id)) throw appError('notConnected', `SSH session ${id} is not connected`);
  return id;
}

function folderChanged(backend: DemoBackend, path: string): void {
  for (const watch of watches.values()) {
    if (watch.path === path) void backend.send(watch.channel, { type: 'changed' }, 250);
  }
}

function parentOf(path: string): string {
  return path.slice(0, path.lastIndexOf('/')) || '/';
}

export function installDemo(backend: DemoBackend): void {
  const d = backend.define.bind(backend);

  d('get_app_info', [], () => ({
    name: 'Pellmora',
    version: '0.2.0',
    commit: '0000000000000000000000000000000000000000',
    commitShort: '000000000000',
    dirty: false,
    buildDate: '2025-01-07',
    os: 'linux',
    arch: 'x86_64',
  }));
  d('app_open_url', ['url'], (args) => {
    if (!String(args.url).startsWith('https://'))
      throw appError('invalidName', 'invalid name: this link cannot be opened from the app');
    return null;
  });
  d('account_state', [], () => account);
  d('account_set_server', ['url'], (args) => {
    const url = String(args.url).trim();
    if (account.signedIn) throw appError('other', 'sign out before changing the server');
    if (url && !/^(https:\/\/[^/?#@\s]+|http:\/\/(localhost|127\.0\.0\.1)(:\d+)?)\/?$/.test(url)) {
      throw appError('invalidName', 'invalid name: server URL: use https');
    }
    account = { ...account, server: (url || defaultServer).replace(/\/+$/, '') };
    return account;
  });
  // The demo's sign-in "opens the browser" and signs the demo user in shortly after, unless
  // it is cancelled first.
  d('account_login', ['onEvent'], async (args, b) => {
    const channel = b.channelOf(args);
    loginCancel?.();
    const url = `${account.server}/desktop/authorize?state=demo`;
    pendingLogin = url;
    await b.send(channel, { type: 'browserOpened', url });
    await b.send(channel, { type: 'waiting' });
    const cancelled = await new Promise<boolean>((resolve) => {
      loginCancel = () => resolve(true);
      setTimeout(() => resolve(false), 1500);
    });
    loginCancel = null;
    pendingLogin = null;
    if (cancelled) throw appError('cancelled', 'cancelled by the user');
    await b.send(channel, { type: 'exchanging' });
    account = {
      ...account,
      signedIn: true,
      user: { id: 'demo-user', email: 'demo@example.com', name: 'Demo User', nickname: 'demo' },
    };
    return account;
  });
  d('account_login_cancel', [], () => {
    loginCancel?.();
    return null;
  });
  d('account_login_reopen', [], () => {
    if (pendingLogin === null) throw appError('other', 'no sign-in is in progress');
    return null;
  });
  d('account_logout', [], () => {
    account = { ...account, signedIn: false, user: null };
    panelOpen = false;
    return account;
  });
  // Sync: the demo user starts without a vault. Setting one up gives a recovery phrase, and a
  // run moves through its three stages with progress on every subscription. Tests script the
  // rest through `handle` and by sending on the subscriptions' channels.
  const sync = {
    vault: null as { password: string; phrase: string; locked: boolean; createdAt: number } | null,
    lastSyncAt: null as number | null,
    autoSync: true,
    syncing: false,
    subscribers: [] as DemoChannel[],
    log: [] as { at: number; level: string; message: string; cause?: string; values?: Record<string, string> }[],
    items: [] as DemoSyncItem[],
    devices: [
      {
        deviceId: account.deviceId,
        name: account.deviceName,
        platform: 'linux',
        appVersion: '0.2.0',
        lastSeenAt: now,
        lastSyncAt: null as number | null,
        current: true,
        revoked: false,
      },
      {
        deviceId: 'c0ffee00-0000-4000-8000-000000000002',
        name: 'laptop',
        platform: 'macos',
        appVersion: '0.2.0',
        lastSeenAt: now - 3_600_000,
        lastSyncAt: now - 3_600_000,
        current: false,
        revoked: false,
      },
      {
        deviceId: 'c0ffee00-0000-4000-8000-000000000003',
        name: 'old-desktop',
        platform: 'windows',
        appVersion: '0.1.0',
        lastSeenAt: now - 40 * 86_400_000,
        lastSyncAt: null,
        current: false,
        revoked: true,
      },
    ],
  };
  const PHRASE_WORDS = [
    'orbit',
    'maple',
    'canyon',
    'velvet',
    'harbor',
    'tundra',
    'ember',
    'mosaic',
    'lantern',
    'quartz',
    'willow',
    'saddle',
  ];
  const syncStatus = () => {
    let status = 'idle';
    if (!account.signedIn) status = 'signedOut';
    else if (!sync.vault) status = 'noVault';
    else if (sync.vault.locked) status = 'locked';
    else if (sync.syncing) status = 'syncing';
    const vault =
      sync.vault && account.signedIn ? { vaultId: 'demo-vault', keyVersion: 1, createdAt: sync.vault.createdAt } : null;
    return {
      status,
      lastSyncAt: vault ? sync.lastSyncAt : null,
      lastError: null,
      vault,
      autoSync: sync.autoSync,
      items: vault ? sync.items : [],
      identityFingerprint: vault ? 'SHA256:demoIdentityFingerprint0000000000000000000' : null,
    };
  };
  const emitSync = (message: unknown = { type: 'state', state: syncStatus() }) => {
    for (const channel of sync.subscribers) void backend.send(channel, message);
  };
  // As the core logs: the cause and values the page words, the English sentence beside them.
  const syncLogLine = (
    message: string,
    cause: string,
    values: Record<string, string> = {},
    level = 'info',
    error?: { kind: string; message: string },
  ) => sync.log.push({ at: Date.now(), level, message, cause, values, ...(error ? { error } : {}) });
  const vaultReady = () => {
    if (!account.signedIn) throw appError('notSignedIn', 'not signed in to Ternwick');
    if (!sync.vault) throw appError('noVault', 'this account has no sync vault yet');
    return sync.vault;
  };
  const runSync = async () => {
    if (vaultReady().locked) throw appError('vaultLocked', 'the sync vault is locked');
    sync.syncing = true;
    emitSync();
    for (const stage of ['pull', 'apply', 'push']) {
      for (let done = 0; done <= 2; done++) {
        emitSync({ type: 'progress', stage, done, total: 2 });
        await new Promise((resolve) => setTimeout(resolve, 40));
      }
    }
    sync.syncing = false;
    sync.lastSyncAt = Date.now();
    syncLogLine('Sync finished: 2 received, 1 sent', 'syncFinished', { received: '2', sent: '1' });
    sync.devices[0].lastSyncAt = sync.lastSyncAt;
    emitSync();
    return syncStatus();
  };
  const checkStrength = (password: string) => {
    if (password.length < 8 || new Set(password).size < 6) throw appError('weakPassword', 'the password is too weak');
  };
  d('sync_state', [], () => syncStatus());
  d('sync_subscribe', ['onEvent'], async (args, b) => {
    const channel = b.channelOf(args);
    sync.subscribers.push(channel);
    await b.send(channel, { type: 'state', state: syncStatus() });
    return null;
  });
  d('sync_setup', ['password'], (args) => {
    if (!account.signedIn) throw appError('notSignedIn', 'not signed in to Ternwick');
    const password = String(args.password);
    checkStrength(password);
    if (sync.vault) throw appError('vaultExists', 'a sync vault already exists for this account');
    const phrase = Array.from({ length: 24 }, (_, i) => PHRASE_WORDS[(i * 7) % PHRASE_WORDS.length]).join(' ');
    sync.vault = { password, phrase, locked: false, createdAt: Date.now() };
    sync.items = demoSyncItems();
    syncLogLine('Sync vault created', 'vaultCreated');
    syncLogLine('config: version conflict', 'versionConflict', { name: 'config' }, 'warn');
    syncLogLine(
      'id_rsa_old: the file changed during sync, retrying later',
      'changedDuringSync',
      { name: 'id_rsa_old' },
      'warn',
    );
    syncLogLine(
      'known_hosts: could not upload: the service did not answer within 30 s',
      'uploadFailed',
      { name: 'known_hosts' },
      'error',
      {
        kind: 'timeout',
        message: 'the service did not answer within 30 s',
      },
    );
    void runSync().catch(() => {});
    return { state: syncStatus(), recoveryPhrase: phrase };
  });
  d('sync_unlock', [], (args) => {
    const vault = vaultReady();
    const password = typeof args.password === 'string' ? args.password : '';
    const phrase = typeof args.recoveryPhrase === 'string' ? args.recoveryPhrase.trim() : '';
    if (password === '' && phrase === '')
      throw appError('invalidName', 'invalid name: a password or a recovery phrase is required');
    const opens = password !== '' ? password === vault.password : phrase.split(/\s+/).join(' ') === vault.phrase;
    if (!opens) throw appError('wrongPassword', 'wrong password or recovery phrase');
    vault.locked = false;
    syncLogLine('Vault unlocked', 'vaultUnlocked');
    void runSync().catch(() => {});
    return syncStatus();
  });
  d('sync_lock', [], () => {
    vaultReady().locked = true;
    syncLogLine('Vault locked', 'vaultLocked');
    emitSync();
    return syncStatus();
  });
  d('sync_now', [], () => runSync());
  d('sync_set_auto', ['enabled'], (args) => {
    if (!account.signedIn) throw appError('notSignedIn', 'not signed in to Ternwick');
    sync.autoSync = args.enabled === true;
    emitSync();
    return syncStatus();
  });
  d('sync_change_password', ['current', 'next'], (args) => {
    const vault = vaultReady();
    if (args.current !== vault.password) throw appError('wrongPassword', 'wrong password or recovery phrase');
    checkStrength(String(args.next));
    vault.password = String(args.next);
    syncLogLine('Sync password changed', 'passwordChanged');
    return null;
  });
  d('sync_reset_vault', [], () => {
    vaultReady();
    sync.vault = null;
    sync.lastSyncAt = null;
    syncLogLine('The sync vault was deleted on the server; local files were not changed', 'vaultDeletedOnServer');
    emitSync();
    return syncStatus();
  });
  d('sync_devices', [], () => {
    vaultReady();
    return sync.devices;
  });
  d('sync_device_revoke', ['deviceId'], (args) => {
    vaultReady();
    const device = sync.devices.find((entry) => entry.deviceId === args.deviceId);
    if (!device) throw appError('notFound', 'no such device');
    device.revoked = true;
    syncLogLine('Device disconnected from sync', 'deviceDisconnected');
    return sync.devices;
  });
  d('sync_log', [], () => sync.log);
  // The items of an unlocked vault; an unknown id is refused as the core does.
  const syncItemOf = (args: Record<string, unknown>) => {
    if (vaultReady().locked) throw appError('vaultLocked', 'the sync vault is locked');
    const found = sync.items.find((entry) => entry.id === args.itemId);
    if (!found) throw appError('notFound', `no sync item ${String(args.itemId)}`);
    return found;
  };
  const settled = () => {
    emitSync();
    return syncStatus();
  };
  d('sync_conflict', ['itemId'], (args) => {
    const found = syncItemOf(args);
    if (found.status !== 'conflict') throw appError('notFound', `no conflict for ${found.name}`);
    return {
      itemId: found.id,
      kind: found.kind,
      name: found.name,
      local: configText,
      remote: remoteConfigText(configText),
      base: configText,
      revision: DEMO_CONFLICT_REVISION,
    };
  });
  d('sync_resolve', ['itemId', 'choice', 'revision'], (args) => {
    const found = syncItemOf(args);
    if (found.status !== 'conflict') throw appError('notFound', `no conflict for ${found.name}`);
    if (args.revision !== DEMO_CONFLICT_REVISION)
      throw appError('syncConflict', `${found.name} was changed on another device`);
    if (args.choice === 'remote') configText = remoteConfigText(configText);
    else if (args.choice === 'merged') configText = String(args.text);
    found.status = 'synced';
    found.updatedAt = Date.now();
    syncLogLine(`${found.name}: conflict resolved`, 'conflictResolved', { name: found.name });
    return settled();
  });
  d('sync_missing', ['itemId', 'action'], (args) => {
    const found = syncItemOf(args);
    if (args.action === 'restore') found.status = 'synced';
    else if (args.action === 'stopSyncing') Object.assign(found, { status: 'thisPcOnly', policy: 'thisPcOnly' });
    else sync.items = sync.items.filter((entry) => entry !== found);
    const done = (
      {
        restore: ['restored', 'restored'],
        deleteEverywhere: ['deletedEverywhere', 'deleted on every device'],
      } as Record<string, [string, string]>
    )[String(args.action)] ?? ['noLongerSynced', 'no longer synced'];
    syncLogLine(`${found.name}: ${done[1]}`, done[0], { name: found.name });
    return settled();
  });
  d('sync_set_policy', ['kind', 'name', 'policy'], (args) => {
    if (!account.signedIn) throw appError('notSignedIn', 'not signed in to Ternwick');
    const found = sync.items.find((entry) => entry.kind === args.kind && entry.name === args.name);
    if (found) {
      found.policy = args.policy as DemoSyncItem['policy'];
      found.status = found.policy === 'sync' ? 'synced' : found.policy;
    }
    return settled();
  });
  // Organisations: the demo user belongs to one organisation in each stage. Their vaults open
  // only with the personal vault unlocked, as in the core; nobody else ever grants access.
  const orgs = demoOrgs();
  const orgOf = (args: Args) => {
    if (!account.signedIn) throw appError('notSignedIn', 'not signed in to Ternwick');
    if (vaultReady().locked) throw appError('vaultLocked', 'the sync vault is locked');
    const found = orgs.find((entry) => entry.orgId === args.orgId);
    if (!found) throw appError('notFound', `no organization ${String(args.orgId)}`);
    return found;
  };
  const openOrg = (args: Args) => {
    const found = orgOf(args);
    if (!found.unlocked) throw appError('other', 'the organization vault is not available');
    return found;
  };
  const editorOnly = (found: DemoOrg, what: string) => {
    if (!found.canEdit) throw appError('other', `only an editor of the organization vault can ${what}`);
  };
  const keyOf = (found: DemoOrg, args: Args) => {
    const shared = found.keys.find((entry) => entry.itemId === args.itemId);
    if (!shared) throw appError('other', 'no such organization key');
    return shared;
  };
  d('org_list', [], () => {
    if (!account.signedIn) throw appError('notSignedIn', 'not signed in to Ternwick');
    return [...orgs]
      .sort((a, b) => a.name.toLowerCase().localeCompare(b.name.toLowerCase()) || a.orgId.localeCompare(b.orgId))
      .map(orgView);
  });
  d('org_vault_create', ['orgId'], (args) => {
    const found = orgOf(args);
    if (found.exists) throw appError('orgVaultExists', 'the organization already has a vault');
    editorOnly(found, 'create it');
    Object.assign(found, { exists: true, joined: true, unlocked: true, keyHolders: 1, keyChanged: false, keys: [] });
    return orgView(found);
  });
  d('org_vault_join', ['orgId'], (args) => {
    const found = orgOf(args);
    if (!found.exists) throw appError('noVault', 'the organization has no vault yet');
    found.joined = true;
    return orgView(found);
  });
  d('org_vault_sync', ['orgId'], (args) => {
    const found = orgOf(args);
    if (found.keyChanged) throw appError('orgKeyChanged', 'the organization vault key has changed');
    const approvals = Array.isArray(args.approve) ? (args.approve as { userId: string; fingerprint: string }[]) : [];
    for (const approval of approvals) {
      const waiting = found.pendingMembers.find((entry) => entry.userId === approval.userId);
      if (!waiting || waiting.fingerprint !== approval.fingerprint)
        throw appError('memberKeyChanged', "the member's key changed since it was shown");
    }
    const granted = new Set(approvals.map((approval) => approval.userId));
    found.pendingMembers = found.pendingMembers.filter((entry) => !granted.has(entry.userId));
    found.keyHolders = (found.keyHolders ?? 0) + granted.size;
    return orgView(found);
  });
  d('org_vault_trust_key', ['orgId'], (args) => {
    const found = orgOf(args);
    Object.assign(found, { keyChanged: false, unlocked: found.joined });
    return orgView(found);
  });
  d('org_vault_recreate', ['orgId'], (args) => {
    const found = orgOf(args);
    editorOnly(found, 're-create it');
    if (found.keyHolders !== 0)
      throw appError('orgVaultExists', 'a member still holds the key of the organization vault');
    Object.assign(found, { exists: true, joined: true, unlocked: true, keyHolders: 1, keyChanged: false, keys: [] });
    return orgView(found);
  });
  d('org_keys', ['orgId'], (args) => openOrg(args).keys);
  d('org_key_add', ['orgId', 'keyName'], (args) => {
    const found = openOrg(args);
    const pair = keys.find((entry) => entry.name === args.keyName && entry.privatePath !== null);
    if (!pair) throw appError('other', `no private key named ${String(args.keyName)}`);
    found.keys.push({
      itemId: `demo-org-key-${found.keys.length + 1}-${pair.name}`,
      name: pair.name,
      algorithm: pair.algorithm,
      fingerprint: pair.fingerprint,
      comment: pair.comment,
      addedBy: account.user?.name ?? '',
      updatedAt: Date.now(),
      installedAs: null,
    });
    return found.keys;
  });
  d('org_key_remove', ['orgId', 'itemId'], (args) => {
    const found = openOrg(args);
    const shared = keyOf(found, args);
    found.keys = found.keys.filter((entry) => entry !== shared);
    return found.keys;
  });
  d('org_key_install', ['orgId', 'itemId'], (args) => {
    const found = openOrg(args);
    const shared = keyOf(found, args);
    shared.installedAs = `${HOME}/.ssh/${orgKeyInstallName(found.slug, shared.name)}`;
    return { path: shared.installedAs };
  });
  // The preview has no native panel: it answers as a host that embedded one, so that the view's
  // placement shows in the recorded calls; tests push the panel's events on the subscription's
  // channel. Signing out closes the panel, as in the core.
  let panelOpen = false;
  const panelCommand = () => {
    if (!panelOpen) throw appError('other', 'the Ternwick view is not open');
    return null;
  };
  d('platform_view_show', ['bounds'], () => {
    if (!account.signedIn) throw appError('notSignedIn', 'not signed in to Ternwick');
    panelOpen = true;
    return { mode: 'embedded' };
  });
  d('platform_view_set_bounds', ['bounds'], () => null);
  d('platform_view_hide', [], () => null);
  d('platform_view_reload', [], panelCommand);
  d('platform_view_back', [], panelCommand);
  d('platform_view_navigate', ['path'], panelCommand);
  // The core opens the service's page in the browser, which here is the preview's own: there
  // is nothing more to open.
  d('platform_view_open_external', [], () => null);
  d('platform_view_subscribe', ['onEvent'], async (args, b) => {
    await b.send(b.channelOf(args), { type: 'loading', loading: false });
    return null;
  });
  // The demo always finds version 0.3.0; its installation downloads for a moment and then
  // answers as a core that restarts by itself would never get to.
  d('app_check_update', [], () => ({
    current: '0.2.0',
    latest: {
      version: '0.3.0',
      name: 'Pellmora 0.3.0',
      notes: 'Faster transfers.\nA fresh title bar.',
      publishedAt: '2026-02-28T23:30:00Z',
    },
    available: true,
    checkedAt: Date.now(),
    installKind: 'auto',
    manualReason: null,
  }));
  d('app_install_update', ['onProgress'], async (args, b) => {
    const channel = b.channelOf(args, 'onProgress');
    const total = 48_000_000;
    await b.send(channel, { stage: 'downloading', downloaded: 0, total: null });
    for (let downloaded = 6_000_000; downloaded <= total; downloaded += 6_000_000) {
      await b.send(channel, { stage: 'downloading', downloaded, total }, 150);
    }
    await b.send(channel, { stage: 'installing', downloaded: 0, total: null }, 150);
    await new Promise((resolve) => setTimeout(resolve, 600));
    return null;
  });
  d('app_settings_get', [], () => appSettings);
  d('app_settings_set', ['settings'], (args) => {
    appSettings = { ...(args.settings as typeof appSettings), updatedAt: Date.now() };
    return appSettings;
  });
  d('app_set_locale', ['locale'], (args) => {
    if (args.locale !== 'ru' && args.locale !== 'en') throw appError('invalidName', 'invalid name: locale: ru or en');
    return null;
  });
  d('hosts_meta_get', [], () => hostsMeta);
  d('hosts_meta_set_host', ['alias', 'meta'], (args) => {
    const next = { ...hostsMeta.hosts };
    if (args.meta === null) delete next[String(args.alias)];
    else next[String(args.alias)] = args.meta;
    hostsMeta = { ...hostsMeta, hosts: next, updatedAt: Date.now() };
    return hostsMeta;
  });
  // Like the core: a new group gets its id, colours are stored lower-cased, and hosts of a
  // removed group lose it.
  d('hosts_meta_set_groups', ['groups'], (args) => {
    const groups = (args.groups as typeof hostsMeta.groups).map((group) => ({
      ...group,
      id: group.id.trim() || crypto.randomUUID(),
      name: group.name.trim(),
      color: group.color ? group.color.toLowerCase() : null,
    }));
    const ids = new Set(groups.map((group) => group.id));
    const next: Record<string, unknown> = {};
    for (const [alias, entry] of Object.entries(hostsMeta.hosts)) {
      const meta = entry as { group: string | null };
      next[alias] = meta.group !== null && !ids.has(meta.group) ? { ...meta, group: null } : meta;
    }
    hostsMeta = { ...hostsMeta, hosts: next, groups: groups as typeof hostsMeta.groups, updatedAt: Date.now() };
    return hostsMeta;
  });
  d('terminal_settings_get', [], () => terminalSettings);
  d('terminal_settings_set', ['settings'], (args) => {
    terminalSettings = { ...(args.settings as typeof terminalSettings), updatedAt: Date.now() };
    return terminalSettings;
  });
  d('snippets_list', [], () => snippets);
  d('snippets_save', ['snippet'], (args) => {
    const snippet = { ...(args.snippet as (typeof snippets)[number]), updatedAt: Date.now() };
    if (!snippet.id) snippet.id = crypto.randomUUID();
    snippets = snippets.some((item) => item.id === snippet.id)
      ? snippets.map((item) => (item.id === snippet.id ? snippet : item))
      : [...snippets, snippet];
    return snippets;
  });
  d('snippets_delete', ['id'], (args) => {
    snippets = snippets.filter((item) => item.id !== args.id);
    return snippets;
  });

  d('ssh_hosts', [], () => ({
    configPath: `${HOME}/.ssh/config`,
    hosts,
    warnings: [],
    configError: null,
    editError: null,
  }));
  d('ssh_config_read', [], () => ({ path: `${HOME}/.ssh/config`, text: configText, exists: true, lineEnding: 'lf' }));
  d('ssh_config_write', ['text', 'original', 'overwrite'], (args) => {
    if (!args.overwrite && args.original !== configText) {
      throw appError('conflict', `${HOME}/.ssh/config was changed by another program`);
    }
    const refused = args.keepRefusedLines === true ? [] : demoRefusedLines(String(args.text));
    if (refused.length > 0) {
      throw {
        ...appError('invalidName', `ssh refuses ${refused.length} lines of the config`),
        cause: 'sshRefusesLines',
        refusedLines: refused,
        refusedLineCount: refused.length,
      };
    }
    configText = String(args.text);
    return {
      file: { path: `${HOME}/.ssh/config`, text: configText, exists: true, lineEnding: 'lf' },
      hosts: (configText.match(/^\s*Host\s/gim) ?? []).length,
      backup: `${HOME}/.ssh/.pel-backup/config-${Date.now()}`,
      warnings: [],
    };
  });
  d('ssh_keys_list', [], () => ({ dir: `${HOME}/.ssh`, keys, defaultComment: 'demo@workstation' }));
  d('ssh_key_generate', ['request'], (args) => {
    const request = args.request as { name: string; comment: string };
    if (keys.some((key) => key.name === request.name))
      throw appError('alreadyExists', `${HOME}/.ssh/${request.name}: File exists (os error 17)`);
    keys.push({
      ...keys[0],
      name: request.name,
      privatePath: `${HOME}/.ssh/${request.name}`,
      publicPath: `${HOME}/.ssh/${request.name}.pub`,
      comment: request.comment,
      usedBy: [],
      modified: Date.now(),
    });
    return null;
  });
  d('ssh_key_delete', ['name'], (args) => {
    const at = keys.findIndex((key) => key.name === args.name);
    if (at < 0) throw appError('other', `no key named ${String(args.name)}`);
    keys.splice(at, 1);
    return null;
  });
  d('ssh_connect', ['alias', 'onEvent'], async (args, b) => {
    const channel = b.channelOf(args);
    const alias = String(args.alias);
    const host = hosts.find((item) => item.alias === alias);
    if (!host) throw appError('connect', `${alias}: unknown host`);
    for (const [id, open] of sessions) if (open === alias) return { sessionId: id, created: false };
    void b.send(channel, { type: 'stage', stage: 'connecting' });
    if (alias === 'staging') {
      const promptId = nextPrompt++;
      const answer = new Promise<Args>((resolve) => prompts.set(promptId, resolve));
      void b.send(channel, {
        type: 'hostKey',
        promptId,
        host: host.hostname,
        port: host.port,
        algorithm: 'ssh-ed25519',
        fingerprint: 'SHA256:Vh8CkXb1Zx0f5oQ2mT7yLr3sN9dW4aJ6eH1gU8pK2cI',
      });
      const reply = await answer;
      if (!(reply.answer as { accept?: boolean } | undefined)?.accept)
        throw appError('cancelled', 'cancelled by the user');
    }
    void b.send(channel, { type: 'stage', stage: 'authenticating' });
    await b.send(channel, { type: 'stage', stage: 'connected' }, 120);
    const sessionId = nextSession++;
    sessions.set(sessionId, alias);
    return { sessionId, created: true };
  });
  d('ssh_answer', ['promptId', 'answer'], (args) => {
    const resolve = prompts.get(Number(args.promptId));
    prompts.delete(Number(args.promptId));
    resolve?.(args);
    return null;
  });
  d('ssh_disconnect', ['sessionId'], (args, b) => {
    const id = Number(args.sessionId);
    sessions.delete(id);
    for (const [terminal, open] of terminals) {
      if (open.session === id) {
        terminals.delete(terminal);
        void b.send(open.channel, { type: 'exit', code: null });
        void b.end(open.channel);
      }
    }
    return null;
  });
  d('ssh_terminal_open', ['sessionId', 'cols', 'rows', 'onOutput'], (args, b) => {
    const sessionId = session(args);
    const channel = b.channelOf(args, 'onOutput');
    const id = nextTerminal++;
    terminals.set(id, { channel, session: sessionId });
    void b.send(channel, encoder.encode(`Welcome to ${sessions.get(sessionId)} (demo data)\r\n\r\n$ `));
    return id;
  });
  d('ssh_terminal_write', ['id', 'data'], (args, b) => {
    const terminal = terminals.get(Number(args.id));
    if (!terminal) throw appError('other', `terminal ${String(args.id)} is closed`);
    const text = String(args.data).replace(/\r/g, '\r\n$ ');
    void b.send(terminal.channel, encoder.encode(text));
    return null;
  });
  d('ssh_terminal_resize', ['id', 'cols', 'rows'], () => null);
  d('ssh_terminal_close', ['id'], (args, b) => {
    const terminal = terminals.get(Number(args.id));
    terminals.delete(Number(args.id));
    if (terminal) {
      void b.send(terminal.channel, { type: 'exit', code: 0 });
      void b.end(terminal.channel);
    }
    return null;
  });
  d('ssh_host_stats', ['sessionId'], (args) => {
    session(args);
    const t = Date.now();
    return {
      supported: true,
      os: 'Ubuntu 24.04 LTS',
      cpu: { total: Math.floor(t / 10), idle: Math.floor(t / 13) },
      memory: { totalKb: 8_147_712, availableKb: 5_231_104 },
      network: { rxBytes: Math.floor(t / 3), txBytes: Math.floor(t / 7) },
      uptimeSecs: 1_209_600,
      sessions: [{ user: 'deploy', tty: 'pts/0', from: '192.0.2.15', since: '09:12' }],
      disk: { mount: '/', totalKb: 61_665_068, usedKb: 21_580_116, availableKb: 36_913_136, usePercent: 37 },
      sampledAtMs: t,
    };
  });
  d('known_hosts_list', [], () => knownHosts);
  d('known_hosts_remove', ['id'], (args) => {
    knownHosts = knownHosts.filter((entry) => entry.id !== args.id);
    return knownHosts;
  });

  d('fs_volumes', [], () => [
    {
      name: '/',
      mountPoint: '/',
      fs: 'ext4',
      totalBytes: 499_963_174_912,
      availableBytes: 212_445_302_784,
      removable: false,
    },
    {
      name: 'USB',
      mountPoint: '/media/demo/USB',
      fs: 'vfat',
      totalBytes: 31_457_280_000,
      availableBytes: 20_971_520_000,
      removable: true,
    },
  ]);
  d('fs_home', [], () => HOME);
  d('fs_list', ['path'], (args) => withPrefix(local.list(localPath(args.path)), HOME));
  d('fs_create_dir', ['parent', 'name'], (args, b) => {
    local.create(localPath(args.parent), String(args.name));
    folderChanged(b, String(args.parent));
    return `${String(args.parent).replace(/\/$/, '')}/${String(args.name)}`;
  });
  d('fs_rename', ['path', 'newName'], (args, b) => {
    const renamed = local.rename(localPath(args.path), String(args.newName));
    folderChanged(b, parentOf(String(args.path)));
    return HOME + renamed;
  });
  for (const command of ['fs_trash', 'fs_delete_permanently']) {
    d(command, ['paths'], (args, b) => {
      const paths = args.paths as string[];
      local.remove(paths.map(localPath));
      for (const path of paths) folderChanged(b, parentOf(path));
      return null;
    });
  }
  d('fs_open', ['path'], (args) =>
    local.find(localPath(args.path))
      ? null
      : Promise.reject(appError('notFound', `${String(args.path)}: No such file or directory (os error 2)`)),
  );
  d('fs_reveal', ['path'], () => null);
  d('fs_watch', ['path', 'onEvent'], (args, b) => {
    local.folder(localPath(args.path));
    const id = nextWatch++;
    watches.set(id, { channel: b.channelOf(args), path: String(args.path) });
    return id;
  });
  d('fs_unwatch', ['id'], (args, b) => {
    const watch = watches.get(Number(args.id));
    watches.delete(Number(args.id));
    if (watch) void b.end(watch.channel);
    return null;
  });

  d('sftp_home', ['sessionId'], (args) => (session(args), REMOTE_HOME));
  d(
    'sftp_list',
    ['sessionId', 'path'],
    (args) => (session(args), withPrefix(remote.list(remotePath(args.path)), REMOTE_HOME)),
  );
  d('sftp_create_dir', ['sessionId', 'parent', 'name'], (args) => {
    session(args);
    remote.create(remotePath(args.parent), String(args.name));
    return `${String(args.parent).replace(/\/$/, '')}/${String(args.name)}`;
  });
  d(
    'sftp_rename',
    ['sessionId', 'path', 'newName'],
    (args) => (session(args), REMOTE_HOME + remote.rename(remotePath(args.path), String(args.newName))),
  );
  d('sftp_delete', ['sessionId', 'paths'], (args) => {
    session(args);
    remote.remove((args.paths as string[]).map(remotePath));
    return null;
  });
  d('sftp_chmod', ['sessionId', 'path', 'mode'], (args) => {
    session(args);
    const node = remote.find(remotePath(args.path));
    if (!node) throw appError('notFound', `${String(args.path)}: no such file`);
    node.mode = Number(args.mode) & 0o7777;
    return null;
  });

  d('transfer_start', ['request', 'onEvent'], (args, b) => {
    const request = args.request as {
      from: { kind: string };
      to: { kind: string };
      sources: string[];
      destDir: string;
    };
    const channel = b.channelOf(args);
    const id = nextTransfer++;
    const job = { cancelled: false };
    transfers.set(id, job);
    const source = request.from.kind === 'local' ? local : remote;
    const sizes = request.sources.map(
      (path) => source.find(request.from.kind === 'local' ? localPath(path) : remotePath(path))?.size ?? 0,
    );
    const totalBytes = sizes.reduce((a, c) => a + c, 0);
    void (async () => {
      await b.send(channel, { type: 'scanned', totalBytes, totalFiles: sizes.length });
      for (let step = 1; step <= 5; step++) {
        if (job.cancelled) {
          await b.send(channel, { type: 'failed', error: appError('cancelled', 'cancelled by the user') });
          break;
        }
        await b.send(
          channel,
          {
            type: 'progress',
            doneBytes: Math.round((totalBytes * step) / 5),
            doneFiles: Math.floor((sizes.length * step) / 5),
            current: request.sources[0] ?? '',
          },
          100,
        );
        if (step === 5) {
          // A name in use at the destination gives the copy the next free one, as the core does.
          const target = request.to.kind === 'local' ? local : remote;
          const destDir = request.destDir.replace(/\/$/, '');
          const folder = target.find(
            request.to.kind === 'local' ? localPath(destDir || '/') : remotePath(destDir || '/'),
          );
          const created = request.sources.map((path) => {
            const name = path.slice(path.lastIndexOf('/') + 1);
            const dot = name.lastIndexOf('.');
            const [stem, extension] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
            let free = name;
            for (let n = 2; folder?.children?.has(free); n++) free = `${stem} (${n})${extension}`;
            return `${destDir}/${free}`;
          });
          await b.send(channel, { type: 'done', created, skipped: 0 });
        }
      }
      transfers.delete(id);
      await b.end(channel);
    })();
    return id;
  });
  d('transfer_cancel', ['id'], (args) => {
    const job = transfers.get(Number(args.id));
    if (job) job.cancelled = true;
    return null;
  });

  // TCP checks against the demo hosts: every probe connects in a few milliseconds.
  const addressOf = (target: string) => hosts.find((host) => host.alias === target)?.hostname ?? target;
  const runs = new Map<number, { run: Record<string, unknown>; cancelled: boolean }>();
  let nextRun = 1;
  d('diag_resolve', ['target'], (args) => {
    const target = String(args.target);
    const host = hosts.find((entry) => entry.alias === target);
    return { target, host: addressOf(target), port: host?.port ?? 22, addresses: [addressOf(target)] };
  });
  d('diag_tcp', ['target', 'onEvent'], (args, b) => {
    const target = String(args.target);
    const port = args.port == null ? (hosts.find((host) => host.alias === target)?.port ?? 22) : Number(args.port);
    const count = args.count == null ? 4 : Number(args.count);
    const notify = (args.notify as Record<string, boolean> | undefined) ?? {
      onUp: false,
      onDown: false,
      stopOnUp: false,
    };
    const channel = b.channelOf(args);
    const runId = nextRun++;
    const run = {
      runId,
      kind: 'tcp',
      target,
      port,
      startedAt: Date.now(),
      state: 'unknown',
      notify,
      sent: 0,
      received: 0,
    };
    const entry = { run, cancelled: false };
    runs.set(runId, entry);
    void (async () => {
      const times: number[] = [];
      for (let seq = 1; (count === 0 || seq <= count) && !entry.cancelled; seq++) {
        const rttMs = 2 + (seq % 3);
        times.push(rttMs);
        run.sent = run.received = seq;
        await b.send(channel, { type: 'tcp', seq, ok: true, rttMs, error: null }, 200);
        if (seq === 1) {
          run.state = 'up';
          await b.send(channel, { type: 'state', state: 'up', initial: true, at: Date.now() });
        }
      }
      const avgMs = times.reduce((a, c) => a + c, 0) / Math.max(1, times.length);
      const summary = {
        sent: times.length,
        received: times.length,
        lossPct: 0,
        minMs: Math.min(...times),
        avgMs,
        maxMs: Math.max(...times),
        jitterMs: 1,
      };
      await b.send(channel, { type: 'done', summary });
      runs.delete(runId);
      await b.end(channel);
    })();
    return runId;
  });
  // Pings answer in a couple of milliseconds with no TTL, as echoes through the ICMP socket do.
  d('diag_ping', ['target', 'onEvent'], (args, b) => {
    const target = String(args.target);
    const address = addressOf(target);
    const count = args.count == null ? 10 : Number(args.count);
    const intervalMs = args.intervalMs == null ? 1000 : Number(args.intervalMs);
    const notify = (args.notify as Record<string, boolean> | undefined) ?? {
      onUp: false,
      onDown: false,
      stopOnUp: false,
    };
    const channel = b.channelOf(args);
    const runId = nextRun++;
    const run = {
      runId,
      kind: 'ping',
      target,
      port: null,
      startedAt: Date.now(),
      state: 'unknown',
      notify,
      sent: 0,
      received: 0,
    };
    const entry = { run, cancelled: false };
    runs.set(runId, entry);
    void (async () => {
      const times: number[] = [];
      for (let seq = 1; (count === 0 || seq <= count) && !entry.cancelled; seq++) {
        const rttMs = 1 + (seq % 4) / 2;
        times.push(rttMs);
        run.sent = run.received = seq;
        await b.send(channel, { type: 'probe', seq, rttMs, ttl: null, address }, Math.min(intervalMs, 300));
        if (seq === 2) {
          run.state = 'up';
          await b.send(channel, { type: 'state', state: 'up', initial: true, at: Date.now() });
        }
      }
      const avgMs = times.reduce((a, c) => a + c, 0) / Math.max(1, times.length);
      const summary =
        times.length === 0
          ? { sent: 0, received: 0, lossPct: 0, minMs: null, avgMs: null, maxMs: null, jitterMs: null }
          : {
              sent: times.length,
              received: times.length,
              lossPct: 0,
              minMs: Math.min(...times),
              avgMs,
              maxMs: Math.max(...times),
              jitterMs: 0.5,
            };
      await b.send(channel, { type: 'done', summary });
      runs.delete(runId);
      await b.end(channel);
    })();
    return runId;
  });
  // A three-hop route: two routers, then the target itself.
  d('diag_traceroute', ['target', 'onEvent'], (args, b) => {
    const target = String(args.target);
    const maxHops = args.maxHops == null ? 30 : Number(args.maxHops);
    const route = ['192.168.1.1', '10.20.0.1', addressOf(target)].slice(0, maxHops);
    const channel = b.channelOf(args);
    const runId = nextRun++;
    const run = {
      runId,
      kind: 'traceroute',
      target,
      port: null,
      startedAt: Date.now(),
      state: 'unknown',
      notify: { onUp: false, onDown: false, stopOnUp: false },
      sent: 0,
      received: 0,
    };
    const entry = { run, cancelled: false };
    runs.set(runId, entry);
    void (async () => {
      let last: number[] = [];
      for (let i = 0; i < route.length && !entry.cancelled; i++) {
        last = [1, 2, 3].map((n) => (i + 1) * 4 + n);
        run.sent = run.received = i + 1;
        await b.send(channel, { type: 'hop', hop: i + 1, address: route[i], rttMs: last }, 300);
      }
      const reached = run.sent === route.length && route.length === 3;
      const summary = reached
        ? {
            sent: run.sent,
            received: run.received,
            lossPct: 0,
            minMs: Math.min(...last),
            avgMs: last.reduce((a, c) => a + c, 0) / last.length,
            maxMs: Math.max(...last),
            jitterMs: 1,
          }
        : { sent: run.sent, received: run.received, lossPct: 0, minMs: null, avgMs: null, maxMs: null, jitterMs: null };
      await b.send(channel, { type: 'done', summary });
      runs.delete(runId);
      await b.end(channel);
    })();
    return runId;
  });
  d('diag_cancel', ['runId'], (args) => {
    const entry = runs.get(Number(args.runId));
    if (entry) entry.cancelled = true;
    return null;
  });
  d('diag_runs', [], () => [...runs.values()].map((entry) => entry.run));

  // Windows Terminal profiles kept in the page; opening one starts nothing.
  const LOCAL_APP_DATA = 'C:\\Users\\demo\\AppData\\Local';
  const wtProfiles: Record<string, unknown>[] = [];
  let nextProfile = 1;
  const wtState = () => ({
    supported: true,
    installs: [
      {
        kind: 'stable',
        label: 'Windows Terminal',
        settingsPath: `${LOCAL_APP_DATA}\\Packages\\Microsoft.WindowsTerminal_8wekyb3d8bbwe\\LocalState\\settings.json`,
        hasSettings: true,
      },
    ],
    fragmentPath: `${LOCAL_APP_DATA}\\Microsoft\\Windows Terminal\\Fragments\\Pellmora\\pellmora.json`,
    wtPath: `${LOCAL_APP_DATA}\\Microsoft\\WindowsApps\\wt.exe`,
    sshPath: 'C:\\Windows\\System32\\OpenSSH\\ssh.exe',
    profiles: wtProfiles,
    schemes: [],
    warnings: [],
  });
  const wtProfileAt = (id: unknown) => {
    const at = wtProfiles.findIndex((profile) => profile.id === id);
    if (at < 0) throw appError('other', `no profile ${String(id)}`);
    return at;
  };
  d('wt_state', [], wtState);
  d('wt_profile_save', ['profile'], (args) => {
    const input = args.profile as Record<string, unknown>;
    const name = String(input.name ?? '').trim();
    if (!name || name.length > 64)
      throw appError('invalidName', 'invalid name: profile name: 1–64 characters, no control characters');
    const at = input.id == null ? wtProfiles.length : wtProfileAt(input.id);
    const serial = input.id == null ? nextProfile++ : Number(String(input.id).slice('demo-'.length));
    const id = `demo-${serial}`;
    const ssh = input.kind === 'ssh';
    const text = (key: string) =>
      typeof input[key] === 'string' && (input[key] as string).trim() ? (input[key] as string).trim() : null;
    wtProfiles[at] = {
      id,
      name,
      kind: ssh ? 'ssh' : 'command',
      host: ssh ? text('host') : null,
      commandline: ssh ? null : text('commandline'),
      startingDirectory: ssh ? null : text('startingDirectory'),
      icon: text('icon'),
      colorScheme: text('colorScheme'),
      tabColor: text('tabColor')?.toUpperCase() ?? null,
      fontFace: text('fontFace'),
      fontSize: typeof input.fontSize === 'number' ? input.fontSize : null,
      guid: `{00000000-0000-5000-8000-${String(serial).padStart(12, '0')}}`,
      command: ssh ? `ssh.exe ${text('host') ?? ''}` : (text('commandline') ?? ''),
    };
    return wtState();
  });
  d('wt_profile_delete', ['id'], (args) => {
    const at = wtProfiles.findIndex((profile) => profile.id === args.id);
    if (at >= 0) wtProfiles.splice(at, 1);
    return wtState();
  });
  d('wt_open', ['id'], (args) => (wtProfileAt(args.id), null));

  // The host's window operations the interface uses, and the window's resize event.
  let maximized = false;
  const listeners = new Map<number, { event: string; channel: DemoChannel }>();
  let nextListener = 0;
  const resized = () => {
    const size = maximized ? { width: 1600, height: 1000 } : { width: 1280, height: 800 };
    for (const listener of listeners.values())
      if (listener.event === 'window.resized') void b.send(listener.channel, size);
  };
  const b = backend;
  d('host:window.is_maximized', [], () => maximized);
  d('host:window.minimize', [], () => null);
  d('host:window.toggle_maximize', [], () => {
    maximized = !maximized;
    resized();
    return null;
  });
  d('host:window.close', [], () => null);
  d('host:window.start_dragging', [], () => null);
  d('host:event.listen', ['event', 'handler'], (args, backend) => {
    if (args.event !== 'window.resized') {
      throw new PlainRejection(`host:event.listen: unknown event ${JSON.stringify(args.event)}`);
    }
    const id = nextListener++;
    listeners.set(id, { event: args.event, channel: backend.channelOf(args, 'handler') });
    return id;
  });
  d('host:event.unlisten', ['id'], (args, backend) => {
    const listener = listeners.get(Number(args.id));
    listeners.delete(Number(args.id));
    if (listener) void backend.end(listener.channel);
    return null;
  });
}
