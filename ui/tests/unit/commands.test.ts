// The command layer: every one of the hundred commands goes out under its name with exactly the
// documented keys, in their order, with the layer's defaults; channels carry their handler
// before the call is sent; ids of 0 stay ids.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import {
  accountApi, appSettingsApi, diagApi, fsApi, getAppInfo, hostStatsApi, hostsMetaApi,
  knownHostsApi, openAppUrl, orgsApi, platformViewApi, snippetsApi, sshApi, syncApi,
  terminalSettingsApi, transferApi, updateApi, wtApi,
} from '../../src/lib/api';
import { FakeBridge, installHost, removeBridges } from './fakeBridge';

const CHANNEL = Symbol('channel');
const handled: unknown[] = [];
const handler = (message: unknown) => {
  handled.push(message);
};
const notify = { onUp: true, onDown: false, stopOnUp: false };
const bounds = { x: 1, y: 2, width: 300, height: 200 };
const meta = { group: null, tags: [], os: null, color: null, terminalTheme: null, notes: '' };
const settings = { locale: 'en' as const, notifications: { system: true } };
const terminal = {
  theme: 'pel-dark', fontFamily: 'JetBrains Mono', fontSize: 14, lineHeight: 1.2, cursorStyle: 'block' as const,
  cursorBlink: true, scrollback: 1000, statusBar: true, statusMetrics: null, updatedAt: 0,
};
const snippet = { id: '', name: 'n', command: 'c', description: '', hosts: [], updatedAt: 0 };
const keyRequest = { name: 'k', keyType: 'ed25519' as const, comment: '', passphrase: null };
const transfer = { from: { kind: 'local' as const }, to: { kind: 'sftp' as const, sessionId: 0 }, sources: ['/a'], destDir: '/b', mode: 'copy' as const };
const profile = { name: 'p', kind: 'ssh' as const, host: 'web' };

type Row = [command: string, send: () => unknown, args: Record<string, unknown>];

// Command, the call, the argument record it must send (CHANNEL where the call's channel goes).
const table: Row[] = [
  ['get_app_info', () => getAppInfo(), {}],
  ['app_open_url', () => openAppUrl('https://x'), { url: 'https://x' }],
  ['app_settings_get', () => appSettingsApi.get(), {}],
  ['app_settings_set', () => appSettingsApi.set(settings), { settings }],
  ['app_set_locale', () => appSettingsApi.setLocale('en'), { locale: 'en' }],
  ['hosts_meta_get', () => hostsMetaApi.get(), {}],
  ['hosts_meta_set_host', () => hostsMetaApi.setHost('web', meta), { alias: 'web', meta }],
  ['hosts_meta_set_groups', () => hostsMetaApi.setGroups([]), { groups: [] }],
  ['terminal_settings_get', () => terminalSettingsApi.get(), {}],
  ['terminal_settings_set', () => terminalSettingsApi.set(terminal), { settings: terminal }],
  ['snippets_list', () => snippetsApi.list(), {}],
  ['snippets_save', () => snippetsApi.save(snippet), { snippet }],
  ['snippets_delete', () => snippetsApi.remove('s1'), { id: 's1' }],

  ['ssh_hosts', () => sshApi.hosts(), {}],
  ['ssh_config_read', () => sshApi.configRead(), {}],
  ['ssh_config_write', () => sshApi.configWrite('new', 'old', true), { text: 'new', original: 'old', overwrite: true }],
  ['ssh_keys_list', () => sshApi.keys(), {}],
  ['ssh_key_generate', () => sshApi.keyGenerate(keyRequest), { request: keyRequest }],
  ['ssh_key_delete', () => sshApi.keyDelete('id_rsa'), { name: 'id_rsa' }],
  ['ssh_connect', () => sshApi.connect('web', handler), { alias: 'web', onEvent: CHANNEL }],
  ['ssh_answer', () => sshApi.answer(0, { accept: true }), { promptId: 0, answer: { accept: true } }],
  ['ssh_disconnect', () => sshApi.disconnect(0), { sessionId: 0 }],
  ['ssh_terminal_open', () => sshApi.terminalOpen(0, 80, 24, handler), { sessionId: 0, cols: 80, rows: 24, onOutput: CHANNEL }],
  ['ssh_terminal_write', () => sshApi.terminalWrite(0, 'ls\r'), { id: 0, data: 'ls\r' }],
  ['ssh_terminal_resize', () => sshApi.terminalResize(0, 100, 30), { id: 0, cols: 100, rows: 30 }],
  ['ssh_terminal_close', () => sshApi.terminalClose(0), { id: 0 }],
  ['ssh_host_stats', () => hostStatsApi.sample(0), { sessionId: 0 }],
  ['known_hosts_list', () => knownHostsApi.list(), {}],
  ['known_hosts_remove', () => knownHostsApi.remove('app:1:SHA256:x'), { id: 'app:1:SHA256:x' }],

  ['fs_volumes', () => fsApi.volumes(), {}],
  ['fs_home', () => fsApi.home(), {}],
  ['fs_list', () => fsApi.list('/tmp'), { path: '/tmp' }],
  ['fs_create_dir', () => fsApi.createDir('/tmp', 'a'), { parent: '/tmp', name: 'a' }],
  ['fs_rename', () => fsApi.rename('/tmp/a', 'b'), { path: '/tmp/a', newName: 'b' }],
  ['fs_trash', () => fsApi.trash(['/tmp/a']), { paths: ['/tmp/a'] }],
  ['fs_delete_permanently', () => fsApi.deletePermanently(['/tmp/a']), { paths: ['/tmp/a'] }],
  ['fs_open', () => fsApi.open('/tmp/a'), { path: '/tmp/a' }],
  ['fs_reveal', () => fsApi.reveal('/tmp/a'), { path: '/tmp/a' }],
  ['fs_watch', () => fsApi.watch('/tmp', handler), { path: '/tmp', onEvent: CHANNEL }],
  ['fs_unwatch', () => fsApi.watch('/tmp', handler).then((stop) => stop()), { id: 0 }],
  ['sftp_home', () => sshApi.sftpHome(0), { sessionId: 0 }],
  ['sftp_list', () => sshApi.sftpList(0, '/srv'), { sessionId: 0, path: '/srv' }],
  ['sftp_create_dir', () => sshApi.sftpCreateDir(0, '/srv', 'a'), { sessionId: 0, parent: '/srv', name: 'a' }],
  ['sftp_rename', () => sshApi.sftpRename(0, '/srv/a', 'b'), { sessionId: 0, path: '/srv/a', newName: 'b' }],
  ['sftp_delete', () => sshApi.sftpDelete(0, ['/srv/a']), { sessionId: 0, paths: ['/srv/a'] }],
  ['sftp_chmod', () => sshApi.sftpChmod(0, '/srv/a', 0o644), { sessionId: 0, path: '/srv/a', mode: 0o644 }],
  ['transfer_start', () => transferApi.start(transfer, handler), { request: transfer, onEvent: CHANNEL }],
  ['transfer_cancel', () => transferApi.cancel(1), { id: 1 }],

  ['account_state', () => accountApi.state(), {}],
  ['account_login', () => accountApi.login(handler), { onEvent: CHANNEL }],
  ['account_login_cancel', () => accountApi.loginCancel(), {}],
  ['account_login_reopen', () => accountApi.loginReopen(), {}],
  ['account_logout', () => accountApi.logout(), {}],
  ['account_set_server', () => accountApi.setServer(''), { url: '' }],
  ['platform_view_show', () => platformViewApi.show(bounds), { bounds }],
  ['platform_view_set_bounds', () => platformViewApi.setBounds(bounds), { bounds }],
  ['platform_view_hide', () => platformViewApi.hide(), {}],
  ['platform_view_reload', () => platformViewApi.reload(), {}],
  ['platform_view_back', () => platformViewApi.back(), {}],
  ['platform_view_navigate', () => platformViewApi.navigate('/dashboard'), { path: '/dashboard' }],
  ['platform_view_open_external', () => platformViewApi.openExternal(), {}],
  ['platform_view_subscribe', () => platformViewApi.subscribe(handler), { onEvent: CHANNEL }],

  ['org_list', () => orgsApi.list(), {}],
  ['org_vault_create', () => orgsApi.create('o1'), { orgId: 'o1' }],
  ['org_vault_join', () => orgsApi.join('o1'), { orgId: 'o1' }],
  ['org_vault_sync', () => orgsApi.sync('o1'), { orgId: 'o1', approve: [] }],
  ['org_vault_trust_key', () => orgsApi.trustKey('o1'), { orgId: 'o1' }],
  ['org_vault_recreate', () => orgsApi.recreate('o1'), { orgId: 'o1' }],
  ['org_keys', () => orgsApi.keys('o1'), { orgId: 'o1' }],
  ['org_key_add', () => orgsApi.addKey('o1', 'id_ed25519'), { orgId: 'o1', keyName: 'id_ed25519' }],
  ['org_key_install', () => orgsApi.install('o1', 'i1'), { orgId: 'o1', itemId: 'i1' }],
  ['org_key_remove', () => orgsApi.remove('o1', 'i1'), { orgId: 'o1', itemId: 'i1' }],

  ['sync_state', () => syncApi.state(), {}],
  ['sync_subscribe', () => syncApi.subscribe(handler), { onEvent: CHANNEL }],
  ['sync_setup', () => syncApi.setup('pw'), { password: 'pw' }],
  ['sync_unlock', () => syncApi.unlock({ recoveryPhrase: 'words' }), { recoveryPhrase: 'words' }],
  ['sync_lock', () => syncApi.lock(), {}],
  ['sync_now', () => syncApi.now(), {}],
  ['sync_set_auto', () => syncApi.setAuto(false), { enabled: false }],
  ['sync_set_policy', () => syncApi.setPolicy('sshKey', 'id_rsa', 'ask'), { kind: 'sshKey', name: 'id_rsa', policy: 'ask' }],
  ['sync_conflict', () => syncApi.conflict('i1'), { itemId: 'i1' }],
  ['sync_resolve', () => syncApi.resolve('i1', 'merged', 'text'), { itemId: 'i1', choice: 'merged', text: 'text' }],
  ['sync_missing', () => syncApi.missing('i1', 'restore'), { itemId: 'i1', action: 'restore' }],
  ['sync_change_password', () => syncApi.changePassword('a', 'b'), { current: 'a', next: 'b' }],
  ['sync_reset_vault', () => syncApi.resetVault(), {}],
  ['sync_devices', () => syncApi.devices(), {}],
  ['sync_device_revoke', () => syncApi.revokeDevice('d1'), { deviceId: 'd1' }],
  ['sync_log', () => syncApi.log(), {}],

  ['diag_resolve', () => diagApi.resolve('web'), { target: 'web' }],
  ['diag_ping', () => diagApi.ping({ target: 'web', count: 0, intervalMs: 1000, notify }, handler),
    { target: 'web', count: 0, intervalMs: 1000, notify, onEvent: CHANNEL }],
  ['diag_tcp', () => diagApi.tcp({ target: 'web', count: 4, intervalMs: 500, notify, port: 443 }, handler),
    { target: 'web', count: 4, intervalMs: 500, notify, port: 443, onEvent: CHANNEL }],
  ['diag_traceroute', () => diagApi.traceroute({ target: 'web', maxHops: 30 }, handler), { target: 'web', maxHops: 30, onEvent: CHANNEL }],
  ['diag_cancel', () => diagApi.cancel(1), { runId: 1 }],
  ['diag_runs', () => diagApi.runs(), {}],

  ['wt_state', () => wtApi.state(), {}],
  ['wt_profile_save', () => wtApi.save(profile), { profile }],
  ['wt_profile_delete', () => wtApi.remove('p1'), { id: 'p1' }],
  ['wt_open', () => wtApi.open('p1'), { id: 'p1' }],
  ['app_check_update', () => updateApi.check(), {}],
  ['app_install_update', () => updateApi.install(handler), { onProgress: CHANNEL }],
];

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installHost().answer('fs_watch', () => 0);
});
afterEach(removeBridges);

// The last call's arguments with its channel (checked to carry its messages to the handler)
// marked.
function sentArgs(): Record<string, unknown> {
  const { args } = bridge.calls[bridge.calls.length - 1];
  return Object.fromEntries(
    Object.entries(args).map(([key, value]) => {
      if (!bridge.isChannel(value)) return [key, value];
      const probe = { probe: key };
      value.onmessage(probe);
      expect(handled.at(-1)).toBe(probe);
      return [key, CHANNEL];
    }),
  );
}

describe('the command layer', () => {
  it('covers the hundred commands, each once', () => {
    const names = table.map(([command]) => command);
    expect(new Set(names).size).toBe(100);
  });

  it.each(table)('%s goes out with its keys in order', async (command, send, args) => {
    await send();
    expect(bridge.calls[bridge.calls.length - 1].command).toBe(command);
    const sent = sentArgs();
    expect(sent).toEqual(args);
    expect(Object.keys(sent)).toEqual(Object.keys(args));
  });
});

describe('argument shaping', () => {
  it.each([
    ['ssh_config_write without overwrite sends false', () => sshApi.configWrite('n', 'o'), { text: 'n', original: 'o', overwrite: false }],
    ['sync_resolve "local" drops a given text', () => syncApi.resolve('i1', 'local', 'ignored'), { itemId: 'i1', choice: 'local' }],
    ['sync_resolve "remote" sends no text key', () => syncApi.resolve('i1', 'remote'), { itemId: 'i1', choice: 'remote' }],
    ['sync_resolve "merged" sends the text, even an empty one', () => syncApi.resolve('i1', 'merged', ''), { itemId: 'i1', choice: 'merged', text: '' }],
    ['diag_tcp with port null leaves the key out', () => diagApi.tcp({ target: 't', count: 1, intervalMs: 200, notify, port: null }, handler),
      { target: 't', count: 1, intervalMs: 200, notify, onEvent: CHANNEL }],
    ['diag_tcp with port 0 keeps it (not "missing")', () => diagApi.tcp({ target: 't', count: 1, intervalMs: 200, notify, port: 0 }, handler),
      { target: 't', count: 1, intervalMs: 200, notify, port: 0, onEvent: CHANNEL }],
    ['diag_ping sends only the documented options', () => diagApi.ping({ target: 't', count: 1, intervalMs: 200, notify, port: 22 } as never, handler),
      { target: 't', count: 1, intervalMs: 200, notify, onEvent: CHANNEL }],
    ['org_vault_sync with approvals', () => orgsApi.sync('o', [{ userId: 'u', fingerprint: 'f' }]), { orgId: 'o', approve: [{ userId: 'u', fingerprint: 'f' }] }],
    ['sync_unlock sends the record it is given', () => syncApi.unlock({ password: 'pw' }), { password: 'pw' }],
  ])('%s', async (_name, send, args) => {
    await send();
    const sent = sentArgs();
    expect(sent).toEqual(args);
    expect(Object.keys(sent)).toEqual(Object.keys(args));
  });
});

describe('channels', () => {
  it('hands over a message that arrives before the answer', async () => {
    const seen: string[] = [];
    bridge.answer('ssh_connect', (args) => {
      (args.onEvent as { onmessage: (m: unknown) => void }).onmessage({ type: 'stage', stage: 'connecting' });
      return { sessionId: 0, created: true };
    });
    const answer = sshApi.connect('web', (message) => seen.push(`message ${message.type}`)).then((result) => {
      seen.push(`answer ${result.sessionId}`);
      return result;
    });
    expect(await answer).toEqual({ sessionId: 0, created: true });
    expect(seen).toEqual(['message stage', 'answer 0']);
  });

  it('keeps an id of 0: the terminal answers 0 and its writes go to terminal 0', async () => {
    bridge.answer('ssh_terminal_open', () => 0);
    const id = await sshApi.terminalOpen(0, 80, 24, handler);
    expect(id).toBe(0);
    await sshApi.terminalWrite(id, 'x');
    expect(bridge.calls.at(-1)).toEqual({ command: 'ssh_terminal_write', args: { id: 0, data: 'x' } });
  });

  it('stops watch 0: the handler ignores later messages and fs_unwatch goes out unawaited', async () => {
    const seen: unknown[] = [];
    let unwatchAnswered = false;
    bridge.answer('fs_unwatch', () => new Promise((resolve) => setTimeout(() => resolve((unwatchAnswered = true)), 10)));
    const stop = await fsApi.watch('/tmp', (message) => seen.push(message));
    const channel = bridge.calls[0].args.onEvent as { onmessage: (m: unknown) => void };
    channel.onmessage({ type: 'changed' });

    expect(stop()).toBeUndefined();
    expect(bridge.calls.at(-1)).toEqual({ command: 'fs_unwatch', args: { id: 0 } });
    expect(unwatchAnswered).toBe(false);
    channel.onmessage({ type: 'changed' });
    expect(seen).toEqual([{ type: 'changed' }]);
  });

  it('ignores a failed fs_unwatch', async () => {
    bridge.answer('fs_unwatch', () => Promise.reject({ kind: 'other', message: 'gone' }));
    const stop = await fsApi.watch('/tmp', handler);
    stop();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

  it('gives a failed watch no stop function', async () => {
    bridge.answer('fs_watch', () => Promise.reject({ kind: 'notFound', message: 'watch /nope: gone' }));
    await expect(fsApi.watch('/nope', handler)).rejects.toEqual({ kind: 'notFound', message: 'watch /nope: gone' });
    expect(bridge.calls.map((call) => call.command)).toEqual(['fs_watch']);
  });

  it('passes rejections through untouched', async () => {
    bridge.answer('fs_list', () => Promise.reject('command fs_list missing required key path'));
    await expect(fsApi.list('/x')).rejects.toBe('command fs_list missing required key path');
  });
});
