// The command layer's shaping of arguments (its defaults, the keys it leaves out), its channels
// (their handler is in place before the call is sent) and ids of 0. That every command goes out
// with its declared keys is checked against the core's contract in contract.test.ts.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { diagApi, fsApi, orgsApi, sshApi, syncApi } from '../../src/lib/api';
import { FakeBridge, installHost, removeBridges } from './fakeBridge';

const CHANNEL = Symbol('channel');
const handled: unknown[] = [];
const handler = (message: unknown) => {
  handled.push(message);
};
const notify = { onUp: true, onDown: false, stopOnUp: false };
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

describe('argument shaping', () => {
  it.each([
    [
      'ssh_config_write without overwrite sends false',
      () => sshApi.configWrite('n', 'o'),
      { text: 'n', original: 'o', overwrite: false },
    ],
    [
      'sync_resolve "local" drops a given text',
      () => syncApi.resolve('i1', 'local', 4, 'ignored'),
      { itemId: 'i1', choice: 'local', revision: 4 },
    ],
    [
      'sync_resolve "remote" sends no text key',
      () => syncApi.resolve('i1', 'remote', 4),
      { itemId: 'i1', choice: 'remote', revision: 4 },
    ],
    [
      'sync_resolve "merged" sends the text, even an empty one',
      () => syncApi.resolve('i1', 'merged', 4, ''),
      { itemId: 'i1', choice: 'merged', revision: 4, text: '' },
    ],
    [
      'diag_tcp with port null leaves the key out',
      () => diagApi.tcp({ target: 't', count: 1, intervalMs: 200, notify, port: null }, handler),
      { target: 't', count: 1, intervalMs: 200, notify, onEvent: CHANNEL },
    ],
    [
      'diag_tcp with port 0 keeps it (not "missing")',
      () => diagApi.tcp({ target: 't', count: 1, intervalMs: 200, notify, port: 0 }, handler),
      { target: 't', count: 1, intervalMs: 200, notify, port: 0, onEvent: CHANNEL },
    ],
    [
      'diag_ping sends only the documented options',
      () => diagApi.ping({ target: 't', count: 1, intervalMs: 200, notify, port: 22 } as never, handler),
      { target: 't', count: 1, intervalMs: 200, notify, onEvent: CHANNEL },
    ],
    [
      'org_vault_sync with approvals',
      () => orgsApi.sync('o', [{ userId: 'u', fingerprint: 'f' }]),
      { orgId: 'o', approve: [{ userId: 'u', fingerprint: 'f' }] },
    ],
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
    const answer = sshApi
      .connect('web', (message) => seen.push(`message ${message.type}`))
      .then((result) => {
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
    bridge.answer(
      'fs_unwatch',
      () => new Promise((resolve) => setTimeout(() => resolve((unwatchAnswered = true)), 10)),
    );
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
