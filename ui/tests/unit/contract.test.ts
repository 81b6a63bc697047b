// The page is held to the core's own description of the boundary (contract/commands.json, which
// the core's suite compares with what the core declares): every command of the contract goes
// out from its api.ts method with exactly its declared keys and value types, channels in the
// channel keys; the demo preview answers exactly the contract's commands; the page's error kinds
// and causes and both dictionaries' `errors.kinds.*` and `errors.causes.*` texts match the
// contract's; and the generated command map is the contract's.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { DemoBackend } from '../../dev/preview/backend';
import { installDemo } from '../../dev/preview/demo';
import { lookupTable } from '../../src/i18n/lookup';
import {
  accountApi,
  appSettingsApi,
  diagApi,
  fsApi,
  getAppInfo,
  hostStatsApi,
  hostsMetaApi,
  knownHostsApi,
  openAppUrl,
  orgsApi,
  platformViewApi,
  snippetsApi,
  sshApi,
  syncApi,
  terminalSettingsApi,
  transferApi,
  updateApi,
  wtApi,
} from '../../src/lib/api';
import type { CommandMap } from '../../src/lib/commandMap';
import { errorCauses, errorKinds } from '../../src/lib/errorKinds';
import { FakeBridge, installHost, removeBridges } from './fakeBridge';

interface ContractArg {
  key: string;
  type: 'text' | 'u32' | 'u64' | 'flag' | 'channel' | 'record' | 'list';
  item?: string;
  record?: string;
  optional: boolean;
}
interface ContractCommand {
  name: string;
  runs: 'atOnce' | 'task';
  args: ContractArg[];
  answer: string;
  event?: string;
}
interface Contract {
  commands: ContractCommand[];
  errorKinds: string[];
  errorCauses: string[];
}

const uiRoot = resolve(__dirname, '../..');
const contractText = readFileSync(resolve(uiRoot, 'contract/commands.json'), 'utf8');
const contract = JSON.parse(contractText) as Contract;

const handled: unknown[] = [];
const handler = (message: unknown) => {
  handled.push(message);
};
const notify = { onUp: true, onDown: false, stopOnUp: false };
const bounds = { x: 1, y: 2, width: 300, height: 200 };
const meta = { group: null, tags: [], os: null, color: null, terminalTheme: null, notes: '' };
const settings = { locale: 'en' as const, notifications: { system: true } };
const terminal = {
  theme: 'pel-dark',
  fontFamily: 'JetBrains Mono',
  fontSize: 14,
  lineHeight: 1.2,
  cursorStyle: 'block' as const,
  cursorBlink: true,
  scrollback: 1000,
  statusBar: true,
  statusMetrics: null,
  updatedAt: 0,
};
const snippet = { id: '', name: 'n', command: 'c', description: '', hosts: [], updatedAt: 0 };
const keyRequest = { name: 'k', keyType: 'ed25519' as const, comment: '', passphrase: null };
const transfer = {
  from: { kind: 'local' as const },
  to: { kind: 'sftp' as const, sessionId: 0 },
  sources: ['/a'],
  destDir: '/b',
  mode: 'copy' as const,
};
const profile = { name: 'p', kind: 'ssh' as const, host: 'web' };

// One call of each command's method, with every optional key the method can send given. Typed
// by the generated command map: a command the contract gains fails the type check here.
const calls: { [K in keyof CommandMap]: () => unknown } = {
  get_app_info: () => getAppInfo(),
  app_open_url: () => openAppUrl('https://x'),
  app_settings_get: () => appSettingsApi.get(),
  app_settings_set: () => appSettingsApi.set(settings),
  app_set_locale: () => appSettingsApi.setLocale('en'),
  hosts_meta_get: () => hostsMetaApi.get(),
  hosts_meta_set_host: () => hostsMetaApi.setHost('web', meta),
  hosts_meta_set_groups: () => hostsMetaApi.setGroups([]),
  terminal_settings_get: () => terminalSettingsApi.get(),
  terminal_settings_set: () => terminalSettingsApi.set(terminal),
  snippets_list: () => snippetsApi.list(),
  snippets_save: () => snippetsApi.save(snippet),
  snippets_delete: () => snippetsApi.remove('s1'),

  ssh_hosts: () => sshApi.hosts(),
  ssh_config_read: () => sshApi.configRead(),
  ssh_config_write: () => sshApi.configWrite('new', 'old', true, true),
  ssh_keys_list: () => sshApi.keys(),
  ssh_key_generate: () => sshApi.keyGenerate(keyRequest),
  ssh_key_delete: () => sshApi.keyDelete('id_rsa'),
  ssh_connect: () => sshApi.connect('web', handler),
  ssh_answer: () => sshApi.answer(0, { accept: true }),
  ssh_disconnect: () => sshApi.disconnect(0),
  ssh_terminal_open: () => sshApi.terminalOpen(0, 80, 24, handler),
  ssh_terminal_write: () => sshApi.terminalWrite(0, 'ls\r'),
  ssh_terminal_resize: () => sshApi.terminalResize(0, 100, 30),
  ssh_terminal_close: () => sshApi.terminalClose(0),
  ssh_host_stats: () => hostStatsApi.sample(0),
  known_hosts_list: () => knownHostsApi.list(),
  known_hosts_remove: () => knownHostsApi.remove('app:1:SHA256:x'),

  fs_volumes: () => fsApi.volumes(),
  fs_home: () => fsApi.home(),
  fs_list: () => fsApi.list('/tmp'),
  fs_create_dir: () => fsApi.createDir('/tmp', 'a'),
  fs_rename: () => fsApi.rename('/tmp/a', 'b'),
  fs_trash: () => fsApi.trash(['/tmp/a']),
  fs_delete_permanently: () => fsApi.deletePermanently(['/tmp/a']),
  fs_open: () => fsApi.open('/tmp/a'),
  fs_reveal: () => fsApi.reveal('/tmp/a'),
  fs_watch: () => fsApi.watch('/tmp', handler),
  fs_unwatch: () => fsApi.watch('/tmp', handler).then((stop) => stop()),
  sftp_home: () => sshApi.sftpHome(0),
  sftp_list: () => sshApi.sftpList(0, '/srv'),
  sftp_create_dir: () => sshApi.sftpCreateDir(0, '/srv', 'a'),
  sftp_rename: () => sshApi.sftpRename(0, '/srv/a', 'b'),
  sftp_delete: () => sshApi.sftpDelete(0, ['/srv/a']),
  sftp_chmod: () => sshApi.sftpChmod(0, '/srv/a', 0o644),
  transfer_start: () => transferApi.start(transfer, handler),
  transfer_cancel: () => transferApi.cancel(1),

  account_state: () => accountApi.state(),
  account_login: () => accountApi.login(handler),
  account_login_cancel: () => accountApi.loginCancel(),
  account_login_reopen: () => accountApi.loginReopen(),
  account_logout: () => accountApi.logout(),
  account_set_server: () => accountApi.setServer(''),
  platform_view_show: () => platformViewApi.show(bounds),
  platform_view_set_bounds: () => platformViewApi.setBounds(bounds),
  platform_view_hide: () => platformViewApi.hide(),
  platform_view_reload: () => platformViewApi.reload(),
  platform_view_back: () => platformViewApi.back(),
  platform_view_navigate: () => platformViewApi.navigate('/dashboard'),
  platform_view_open_external: () => platformViewApi.openExternal(),
  platform_view_subscribe: () => platformViewApi.subscribe(handler),

  org_list: () => orgsApi.list(),
  org_vault_create: () => orgsApi.create('o1'),
  org_vault_join: () => orgsApi.join('o1'),
  org_vault_sync: () => orgsApi.sync('o1'),
  org_vault_trust_key: () => orgsApi.trustKey('o1'),
  org_vault_recreate: () => orgsApi.recreate('o1'),
  org_keys: () => orgsApi.keys('o1'),
  org_key_add: () => orgsApi.addKey('o1', 'id_ed25519'),
  org_key_install: () => orgsApi.install('o1', 'i1'),
  org_key_remove: () => orgsApi.remove('o1', 'i1'),

  sync_state: () => syncApi.state(),
  sync_subscribe: () => syncApi.subscribe(handler),
  sync_setup: () => syncApi.setup('pw'),
  sync_unlock: () => syncApi.unlock({ recoveryPhrase: 'words' }),
  sync_lock: () => syncApi.lock(),
  sync_now: () => syncApi.now(),
  sync_set_auto: () => syncApi.setAuto(false),
  sync_set_policy: () => syncApi.setPolicy('sshKey', 'id_rsa', 'ask'),
  sync_conflict: () => syncApi.conflict('i1'),
  sync_resolve: () => syncApi.resolve('i1', 'merged', 3, 'text'),
  sync_missing: () => syncApi.missing('i1', 'restore'),
  sync_change_password: () => syncApi.changePassword('a', 'b'),
  sync_reset_vault: () => syncApi.resetVault(),
  sync_devices: () => syncApi.devices(),
  sync_device_revoke: () => syncApi.revokeDevice('d1'),
  sync_log: () => syncApi.log(),

  diag_resolve: () => diagApi.resolve('web'),
  diag_ping: () => diagApi.ping({ target: 'web', count: 0, intervalMs: 1000, notify }, handler),
  diag_tcp: () => diagApi.tcp({ target: 'web', count: 4, intervalMs: 500, notify, port: 443 }, handler),
  diag_traceroute: () => diagApi.traceroute({ target: 'web', maxHops: 30 }, handler),
  diag_cancel: () => diagApi.cancel(1),
  diag_runs: () => diagApi.runs(),

  wt_state: () => wtApi.state(),
  wt_profile_save: () => wtApi.save(profile),
  wt_profile_delete: () => wtApi.remove('p1'),
  wt_open: () => wtApi.open('p1'),
  app_check_update: () => updateApi.check(),
  app_install_update: () => updateApi.install(handler),
};

// Whether a sent value reads as the declared type on the core's side (records are the core's to
// check in depth; here an object, or a text for the records that are a choice of words).
function fits(arg: ContractArg, value: unknown, bridge: FakeBridge): boolean {
  switch (arg.type) {
    case 'text':
      return typeof value === 'string';
    case 'u32':
      return Number.isInteger(value) && (value as number) >= 0 && (value as number) <= 0xffffffff;
    case 'u64':
      return Number.isInteger(value) && (value as number) >= 0;
    case 'flag':
      return typeof value === 'boolean';
    case 'channel':
      return bridge.isChannel(value);
    case 'list':
      return (
        Array.isArray(value) &&
        value.every((item) => fits({ ...arg, type: arg.item as ContractArg['type'] }, item, bridge))
      );
    case 'record':
      return (typeof value === 'object' && value !== null && !Array.isArray(value)) || typeof value === 'string';
  }
}

describe('the command layer against the contract', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installHost().answer('fs_watch', () => 0);
  });
  afterEach(removeBridges);

  it('has one call for every command of the contract and no other', () => {
    expect(Object.keys(calls).sort()).toEqual(contract.commands.map((command) => command.name).sort());
  });

  it.each(contract.commands.map((command) => [command.name, command] as const))(
    '%s goes out with its declared keys',
    async (name, command) => {
      await calls[name as keyof CommandMap]();
      const sent = bridge.calls[bridge.calls.length - 1];
      expect(sent.command).toBe(name);
      const declared = new Map(command.args.map((arg) => [arg.key, arg]));
      expect(
        Object.keys(sent.args).filter((key) => !declared.has(key)),
        'undeclared keys',
      ).toEqual([]);
      const required = command.args.filter((arg) => !arg.optional).map((arg) => arg.key);
      expect(
        required.filter((key) => !(key in sent.args)),
        'missing keys',
      ).toEqual([]);
      for (const [key, value] of Object.entries(sent.args)) {
        const arg = declared.get(key)!;
        if (arg.optional && value === null) continue;
        expect(fits(arg, value, bridge), `${key} as ${arg.type}`).toBe(true);
        if (arg.type !== 'channel') continue;
        // The channel carries its messages to the method's handler.
        const probe = { probe: key };
        (value as { onmessage: (message: unknown) => void }).onmessage(probe);
        expect(handled.at(-1)).toBe(probe);
      }
    },
  );
});

describe('the demo preview against the contract', () => {
  it("answers the contract's commands, no more and no fewer", () => {
    const backend = new DemoBackend();
    installDemo(backend);
    const commands = backend.commands().filter((name) => !name.startsWith('host:'));
    expect(commands.sort()).toEqual(contract.commands.map((command) => command.name).sort());
  });
});

describe('error kinds against the contract', () => {
  it("are the page's kinds", () => {
    expect([...errorKinds]).toEqual(contract.errorKinds);
  });

  it.each(['ru', 'en'] as const)(
    'each but "other" (the fallback) has a text in %s, and no other kind has',
    (language) => {
      const texts = [...lookupTable(language).keys()]
        .filter((key) => key.startsWith('errors.kinds.'))
        .map((key) => key.slice('errors.kinds.'.length));
      expect(texts.sort()).toEqual(contract.errorKinds.filter((kind) => kind !== 'other').sort());
    },
  );
});

describe('error causes against the contract', () => {
  it("are the page's causes", () => {
    expect([...errorCauses]).toEqual(contract.errorCauses);
  });

  it.each(['ru', 'en'] as const)('each has a text in %s, and no other cause has', (language) => {
    const texts = [...lookupTable(language).keys()]
      .filter((key) => key.startsWith('errors.causes.'))
      .map((key) => key.slice('errors.causes.'.length));
    expect(texts.sort()).toEqual([...contract.errorCauses].sort());
  });
});

describe('the contract file', () => {
  it('is what the generated command map was made from', () => {
    execFileSync(process.execPath, [resolve(uiRoot, 'scripts/contract-types.mjs'), '--check'], { stdio: 'pipe' });
  });

  // In the core's test run the built core is at hand: it describes itself the same way.
  it.runIf(process.env.PELLMORA_INVOKE)('is what the built core declares', () => {
    const core = execFileSync(process.env.PELLMORA_INVOKE!, ['--contract'], { encoding: 'utf8' });
    expect(JSON.parse(core)).toEqual(contract);
    expect(core).toBe(contractText);
  });
});
