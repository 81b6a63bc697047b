// The sync store against a fake core: statuses and progress events, the logs page's sync source,
// the reloads after a successful run, the start-up guard and the reload after a failed command;
// then the texts and estimates the sync views show.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { setPreference as setLanguage } from '../../src/i18n/locale';
import { relativeTime } from '../../src/lib/relativeTime';
import {
  applySyncEvent,
  applySyncStatus,
  initialSync,
  isActiveStatus,
  runSyncCommand,
  syncNow,
  syncStore,
  type SyncLogSource,
} from '../../src/sync/store';
import {
  attentionCounts,
  estimatePassword,
  isPasswordAcceptable,
  normalisePhrase,
  phraseWords,
  progressPercent,
  syncSummary,
} from '../../src/sync/text';
import type { SyncStatus } from '../../src/lib/types';
import { pageState, resetPageState } from './pageState';
import { installHost, removeBridges, type FakeBridge, type FakeChannel } from './fakeBridge';
import { status } from './syncFixtures';
import { holdDictionaries } from '../support/dictionaries';

type Item = SyncStatus['items'][number];

function item(id: string, itemStatus: Item['status']): Item {
  return {
    id,
    kind: 'sshKey',
    name: id,
    status: itemStatus,
    policy: 'sync',
    updatedAt: 0,
    deviceName: '',
    localIsKey: false,
    localKeyReason: null,
    unwritableReason: null,
    keptCount: 0,
    keptLines: [],
  };
}

const RELOADS = ['ssh_hosts', 'hosts_meta_get', 'terminal_settings_get'];

function reloadsIn(bridge: FakeBridge): string[] {
  return bridge.calls.map((call) => call.command).filter((command) => RELOADS.includes(command));
}

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

let bridge: FakeBridge;

beforeEach(() => {
  setLanguage('en');
  syncStore.set(initialSync());
  resetPageState();
  bridge = installHost();
});
afterEach(() => {
  removeBridges();
  vi.useRealTimers();
});

describe('sync store', () => {
  it('keeps the progress record while syncing and drops it with the next status', () => {
    applySyncStatus(status({ status: 'syncing' }));
    applySyncEvent({ type: 'progress', stage: 'apply', done: 2, total: 5 });
    applySyncEvent({ type: 'state', state: status({ status: 'syncing' }) });
    expect(syncStore.get().progress).toEqual({ stage: 'apply', done: 2, total: 5 });
    applySyncEvent({ type: 'state', state: status({ status: 'idle' }) });
    expect(syncStore.get().progress).toBeNull();
  });

  it('reloads hosts, metadata and terminal settings once per new successful run, never for the first status', async () => {
    applySyncStatus(status({ lastSyncAt: 1000 }));
    await flush();
    expect(reloadsIn(bridge)).toEqual([]);
    applySyncStatus(status({ lastSyncAt: 1000, status: 'syncing' }));
    applySyncStatus(status({ lastSyncAt: null, status: 'error' }));
    await flush();
    expect(reloadsIn(bridge)).toEqual([]);
    applySyncStatus(status({ lastSyncAt: 2000 }));
    applySyncStatus(status({ lastSyncAt: 2000 }));
    await flush();
    expect(reloadsIn(bridge)).toEqual(RELOADS);
  });

  it('puts the sync log source in place while a vault exists and takes it out when it goes', async () => {
    const source = () => pageState().syncLog as SyncLogSource | null;
    applySyncStatus(status({ status: 'noVault' }));
    expect(source()).toBeNull();
    applySyncStatus(status({ status: 'locked' }));
    const placed = source();
    expect(placed).not.toBeNull();
    // The same source stays while the status stays active.
    applySyncStatus(status({ status: 'idle' }));
    expect(source()).toBe(placed);

    const entries = [{ at: 1, level: 'info', message: 'Vault unlocked' }];
    bridge.answer('sync_log', () => entries);
    await expect(placed!.load()).resolves.toEqual(entries);
    const heard = vi.fn();
    const stop = placed!.subscribe(heard);
    applySyncStatus(status({ status: 'idle' }));
    stop();
    applySyncStatus(status({ status: 'idle' }));
    expect(heard).toHaveBeenCalledTimes(1);

    applySyncStatus(status({ status: 'signedOut' }));
    expect(source()).toBeNull();
  });

  it('reloads the status after a failed command and passes the rejection on', async () => {
    const failure = { kind: 'network', message: 'connection refused' };
    bridge.answer('sync_now', () => {
      throw failure;
    });
    bridge.answer('sync_state', () => status({ status: 'offline' }));
    await expect(syncNow()).rejects.toBe(failure);
    expect(bridge.calls.map((call) => call.command)).toEqual(['sync_now', 'sync_state']);
    expect(syncStore.get().view?.status).toBe('offline');

    await expect(runSyncCommand(() => Promise.resolve(status({ status: 'locked' })))).resolves.toMatchObject({
      status: 'locked',
    });
    expect(syncStore.get().view?.status).toBe('locked');
  });
});

describe('sync store start-up', () => {
  async function freshStore() {
    vi.resetModules();
    await holdDictionaries();
    const [sync, account, locale] = await Promise.all([
      import('../../src/sync/store'),
      import('../../src/account/store'),
      import('../../src/i18n/locale'),
    ]);
    locale.setPreference('en');
    return { sync, account };
  }

  it('subscribes once, loads the status and reloads it when the account changes', async () => {
    const { sync, account } = await freshStore();
    let channel: FakeChannel | null = null;
    bridge.answer('sync_subscribe', (args) => {
      channel = args.onEvent as FakeChannel;
      return null;
    });
    bridge.answer('sync_state', () => status({ status: 'noVault' }));
    sync.startSyncStore();
    sync.startSyncStore();
    await flush();
    expect(bridge.calls.map((call) => call.command)).toEqual(['sync_subscribe', 'sync_state']);
    expect(sync.syncStore.get().view?.status).toBe('noVault');

    channel!.onmessage({ type: 'state', state: status({ status: 'locked' }) });
    expect(sync.syncStore.get().view?.status).toBe('locked');

    account.applyAccountView(
      { signedIn: false, user: null, server: 'https://x', deviceId: 'd', deviceName: 'n' },
      true,
    );
    await flush();
    expect(bridge.calls.filter((call) => call.command === 'sync_state')).toHaveLength(2);
  });

  // Each read of the status answers when the test says; `during` lists, per read, the status
  // events that arrive while it is on its way.
  it.each([
    ['no event meanwhile: the answer is shown', [[]], ['noVault'], 'noVault', 1],
    ['an event that says the same meanwhile: the answer is shown', [['noVault']], ['noVault'], 'noVault', 1],
    ['an event meanwhile: read again, and the new answer shown', [['locked'], []], ['noVault', 'locked'], 'locked', 2],
    [
      'events during every read: the last event stands',
      [['locked'], ['idle'], ['syncing']],
      ['noVault', 'locked', 'idle'],
      'syncing',
      3,
    ],
  ] as const)('status read racing the events, %s', async (_name, during, answers, shown, reads) => {
    const { sync } = await freshStore();
    let channel: FakeChannel | null = null;
    bridge.answer('sync_subscribe', (args) => {
      channel = args.onEvent as FakeChannel;
      return null;
    });
    const pending: Array<() => void> = [];
    bridge.answer('sync_state', () => {
      const answer = status({ status: answers[pending.length] });
      return new Promise((resolve) => pending.push(() => resolve(answer)));
    });
    sync.startSyncStore();
    for (const [index, events] of during.entries()) {
      await vi.waitFor(() => expect(pending).toHaveLength(index + 1));
      for (const event of events) channel!.onmessage({ type: 'state', state: status({ status: event }) });
      pending[index]();
    }
    await flush();
    expect(sync.syncStore.get().view?.status).toBe(shown);
    expect(bridge.calls.filter((call) => call.command === 'sync_state')).toHaveLength(reads);
  });

  it('keeps a failed subscription as the load error only', async () => {
    const { sync } = await freshStore();
    bridge.answer('sync_subscribe', () => {
      throw { kind: 'other', message: 'sync is unavailable: no home or app data folder' };
    });
    bridge.answer('sync_state', () => new Promise(() => {}));
    sync.startSyncStore();
    await flush();
    expect(sync.syncStore.get().loadError).toEqual({
      phrase: { key: 'errors.fallback' },
      detail: 'sync is unavailable: no home or app data folder',
    });
    sync.startSyncStore();
    expect(bridge.calls.filter((call) => call.command === 'sync_subscribe')).toHaveLength(1);
  });
});

describe('status texts', () => {
  it.each([
    ['active', ['idle', 'syncing', 'offline', 'error', 'locked'], true],
    ['not active', ['signedOut', 'noVault'], false],
  ] as const)('%s statuses', (_name, statuses, active) => {
    for (const name of statuses) expect(isActiveStatus(name)).toBe(active);
  });

  it('counts the items that wait for a decision', () => {
    const items = [
      item('a', 'conflict'),
      item('b', 'ask'),
      item('c', 'ask'),
      item('d', 'missingLocal'),
      item('e', 'synced'),
    ];
    expect(attentionCounts(items)).toEqual({ conflict: 1, ask: 2, missingLocal: 1 });
  });

  const now = new Date(2026, 2, 10, 12, 0).getTime();
  it.each([
    ['no view yet', null, 'Syncing…', 'muted'],
    ['signed out', status({ status: 'signedOut' }), 'Sync is not set up', 'muted'],
    ['no vault', status({ status: 'noVault' }), 'Sync is not set up', 'muted'],
    ['locked', status({ status: 'locked' }), 'Vault is locked', 'warn'],
    ['syncing', status({ status: 'syncing' }), 'Syncing…', 'busy'],
    ['offline', status({ status: 'offline' }), 'No connection to the service', 'warn'],
    ['error', status({ status: 'error' }), 'Sync error', 'error'],
    ['never synced', status({ lastSyncAt: null }), 'Synced · never', 'ok'],
    ['synced', status({ lastSyncAt: now - 5 * 60000 }), 'Synced · 5 min ago', 'ok'],
    [
      'decisions',
      status({ items: [item('a', 'conflict'), item('b', 'missingLocal'), item('c', 'thisPcOnly')] }),
      'Needs a decision: 2',
      'warn',
    ],
  ] as const)('summary: %s', (_name, view, text, tone) => {
    expect(syncSummary(view, now)).toEqual({ text, tone });
  });

  it('tells the time relative to now and to local midnight', () => {
    const at = (hour: number, minute: number, day = 10) => new Date(2026, 2, day, hour, minute).getTime();
    const cases: [number | null, number, string][] = [
      [null, at(12, 0), 'never'],
      [at(12, 5), at(12, 0), 'just now'],
      [at(12, 0) - 59_000, at(12, 0), 'just now'],
      [at(11, 1), at(12, 0), '59 min ago'],
      [at(6, 1), at(12, 0), '5 h ago'],
      [at(5, 30), at(12, 0), 'today at 05:30'],
      // Two hours ago but before midnight: yesterday, not "2 h ago".
      [at(23, 0, 9), at(1, 0), 'yesterday at 23:00'],
      [at(0, 0), at(0, 30), '30 min ago'],
      [at(0, 0, 9), at(23, 59), 'yesterday at 00:00'],
      [at(23, 59, 8), at(0, 1), '03/08/2026'],
    ];
    for (const [moment, now, text] of cases) expect([moment, relativeTime(moment, now)]).toEqual([moment, text]);
  });
});

describe('password estimate', () => {
  it.each([
    ['empty', '', 0, '', ['At least 10 characters']],
    ['nine varied characters stay at most fair', 'aB3$xY9!q', 2, 'Fair', ['At least 10 characters']],
    [
      'a common word in capitals in a long password',
      'Correct-Horse-PASSWORD-battery-staple',
      0,
      'Very weak',
      ["Don't use common passwords"],
    ],
    ['a Cyrillic common word', 'мойпарольдлинный', 0, 'Very weak', ["Don't use common passwords"]],
    [
      'a keyboard run',
      'xqwerzasdfgh',
      2,
      'Fair',
      ['Avoid repeats and sequences like 1234 or qwerty', 'Add capital letters, digits or symbols — or a few words'],
    ],
    ['a long lower-case passphrase', 'violet tundra mosaic', 4, 'Very strong', []],
    // Ten characters, four distinct, a triple: ×0.8 and ×0.7 of 10 × log2(pool), so the pool
    // decides the score: 66 for Cyrillic letters gives 33.8 bits, 99 with a symbol 37.1.
    ['Cyrillic letters only', 'ааажжжбббв', 1, 'Weak', ['Avoid repeats and sequences like 1234 or qwerty']],
    ['Cyrillic letters and a symbol', 'ааажжжббб!', 2, 'Fair', ['Avoid repeats and sequences like 1234 or qwerty']],
    ['a mixed password', 'Tr0ub4dor&3x', 4, 'Very strong', []],
  ] as const)('%s', (_name, password, score, label, hints) => {
    expect(estimatePassword(password)).toEqual({ score, label, hints });
  });

  it('accepts only strong passwords', () => {
    expect(isPasswordAcceptable('violet tundra mosaic')).toBe(true);
    expect(isPasswordAcceptable('aB3$xY9!q')).toBe(false);
  });
});

describe('recovery phrase and progress', () => {
  const words = Array.from({ length: 24 }, (_, i) => `word${String.fromCharCode(97 + i)}`.replace(/\d/g, ''));
  it.each([
    ['plain', words.join(' '), 24],
    ['numbered with dots', words.map((word, i) => `${i + 1}. ${word}`).join('\n'), 24],
    ['numbered with brackets, capitals', words.map((word, i) => `${i + 1}) ${word.toUpperCase()}`).join('  '), 24],
    ['23 words', words.slice(1).join(' '), 23],
    ['25 words', [...words, 'extra'].join(' '), 25],
    ['empty', '  \n ', 0],
  ])('%s counts %i words', (_name, text, count) => {
    expect(phraseWords(text)).toHaveLength(count);
  });

  it('keeps only lower-case letter words separated by single blanks', () => {
    expect(normalisePhrase(' 1. Alpha,\tbeta—gamma\n2) délta ')).toBe('alpha beta gamma d lta');
  });

  it.each([
    [null, null],
    [{ stage: 'pull', done: 0, total: 0 }, null],
    [{ stage: 'pull', done: 1, total: 2 }, 17],
    [{ stage: 'apply', done: 9, total: 3 }, 67],
    [{ stage: 'push', done: 4, total: 4 }, 100],
  ] as const)('progress %j is %s percent', (progress, percent) => {
    expect(progressPercent(progress)).toBe(percent);
  });
});
