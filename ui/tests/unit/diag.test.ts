// The diagnostics store: the form's storage, target checks, run records under the event stream,
// starting and stopping against a held answer, notices and log lines, adoption after a reload
// and the copyable report.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { runReport } from '../../src/diag/report';
import {
  EMPTY_TOTALS,
  FORM_KEY,
  activeWaitFor,
  adoptRuns,
  applyEvent,
  checkTarget,
  clampNumber,
  diagStore,
  findRun,
  lookupTarget,
  readStoredForm,
  resetDiagStore,
  runSummary,
  setDiagForm,
  startRun,
  stopRun,
  waitForHost,
  type DiagRunView,
} from '../../src/diag/store';
import { formatDateTime, formatTimeSeconds } from '../../src/i18n/format';
import { setPreference as setLanguage } from '../../src/i18n/locale';
import { currentNotices, dismissNotice } from '../../src/lib/notices';
import type { DiagRun, DiagSummary, RunEvent } from '../../src/lib/types';
import { shownLog, resetPageState } from './pageState';
import { host } from './hostFixtures';
import { installHost, removeBridges, type FakeBridge } from './fakeBridge';

let bridge: FakeBridge;

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  setLanguage('en');
  window.localStorage.clear();
  bridge = installHost().answer('diag_runs', () => []);
  resetPageState();
  resetDiagStore();
});

afterEach(() => {
  for (const notice of currentNotices()) dismissNotice(notice.id);
  resetDiagStore();
  removeBridges();
  vi.useRealTimers();
});

const channelOf = (command: string, index = 0) =>
  bridge.calls.filter((call) => call.command === command)[index].args.onEvent as { onmessage: (m: RunEvent) => void };

const summary = (change: Partial<DiagSummary> = {}): DiagSummary => ({
  sent: 0,
  received: 0,
  lossPct: 0,
  minMs: null,
  avgMs: null,
  maxMs: null,
  jitterMs: null,
  ...change,
});

const record = (change: Partial<DiagRunView>): DiagRunView => ({
  key: 'k',
  runId: 1,
  kind: 'ping',
  target: 'box',
  port: null,
  count: 4,
  intervalMs: 1000,
  maxHops: 30,
  notify: { onUp: false, onDown: false, stopOnUp: false },
  startedAt: 0,
  finishedAt: null,
  status: 'running',
  state: 'unknown',
  stateAt: null,
  stateInitial: false,
  address: null,
  totals: EMPTY_TOTALS,
  rows: [],
  dropped: 0,
  points: [],
  error: null,
  detached: false,
  ...change,
});

const withHosts = (...hosts: ReturnType<typeof host>[]) =>
  resetPageState({ hosts: { configPath: '', hosts, warnings: [] } as never });

describe('form and target rules', () => {
  it.each([
    [
      'a stored dns form with out-of-range numbers',
      { tab: 'dns', pingCount: 0, intervalMs: 300 },
      { tab: 'dns', pingCount: 1, intervalMs: 1000 },
    ],
    [
      'fractional and huge counts',
      { pingCount: 12.6, tcpCount: 1e9, maxHops: 65 },
      { pingCount: 13, tcpCount: 10000, maxHops: 64 },
    ],
    [
      'wrong kinds keep the defaults',
      { tab: 'files', pingCount: '5', stopOnUp: 'no', tcpContinuous: true },
      { tab: 'ping', pingCount: 10, stopOnUp: true, tcpContinuous: true },
    ],
    ['not an object', [1, 2], { tab: 'ping', pingCount: 10 }],
  ])('%s', (_name, stored, expected) => {
    expect(readStoredForm(stored)).toMatchObject(expected);
  });

  it('stores only the kept fields, in their order, and reads them back at start', () => {
    setDiagForm({ target: 'box', tab: 'tcp', tcpPort: '2222', notifyUp: true, maxHops: 12 });
    const text = window.localStorage.getItem(FORM_KEY) ?? '';
    expect(Object.keys(JSON.parse(text))).toEqual([
      'tab',
      'pingCount',
      'pingContinuous',
      'intervalMs',
      'tcpCount',
      'tcpContinuous',
      'maxHops',
      'stopOnUp',
    ]);
    resetDiagStore();
    expect(diagStore.get().form).toMatchObject({ tab: 'tcp', maxHops: 12, target: '', tcpPort: '', notifyUp: false });
  });

  it.each([
    ['', 'empty'],
    ['   ', 'empty'],
    ['a'.repeat(254), 'tooLong'],
    ['-oProxy', 'leadingDash'],
    ['box;rm', 'badChars'],
    ['hõst', 'badChars'],
    ['[::1]', null],
    [' 10.0.0.1 ', null],
    ['a'.repeat(253), null],
  ])('target %j → %s', (text, problem) => {
    expect(checkTarget(text)).toBe(problem);
  });

  it.each([
    [' 42 ', 42],
    ['0', 1],
    ['70000', 65535],
    ['12abc', 22],
    ['', 22],
    [3.5, 4],
    [Number.NaN, 22],
    [null, 22],
  ])('port %j clamps to %d', (value, expected) => {
    expect(clampNumber(value, 1, 65535, 22)).toBe(expected);
  });
});

describe('run records', () => {
  it('keeps the newest 500 rows and 300 points of 600 probes, counting what it dropped', () => {
    let run = record({});
    for (let seq = 1; seq <= 600; seq += 1) {
      run = applyEvent(
        run,
        { type: 'probe', seq, rttMs: seq % 7 === 0 ? null : seq / 10, ttl: 64, address: '10.0.0.1' },
        seq,
      );
    }
    expect(run.rows).toHaveLength(500);
    expect(run.dropped).toBe(100);
    expect(run.rows[0]).toMatchObject({ seq: 101 });
    expect(run.points).toHaveLength(300);
    expect(run.points[299]).toBe(60);
    expect(run.totals.sent).toBe(600);
    expect(run.totals.received).toBe(600 - Math.floor(600 / 7));
  });

  it('sorts hops by number and replaces a repeated hop', () => {
    let run = record({ kind: 'traceroute' });
    for (const hop of [3, 1, 2]) run = applyEvent(run, { type: 'hop', hop, address: null, rttMs: null }, 0);
    run = applyEvent(run, { type: 'hop', hop: 2, address: '10.0.0.2', rttMs: [1.5] }, 0);
    expect(run.rows.map((row) => (row.type === 'hop' ? [row.hop, row.address] : null))).toEqual([
      [1, null],
      [2, '10.0.0.2'],
      [3, null],
    ]);
    expect(run.address).toBe('10.0.0.2');
  });

  it('rebuilds the totals from a summary, keeping the last latency only with answers', () => {
    let run = record({});
    run = applyEvent(run, { type: 'probe', seq: 1, rttMs: 5, ttl: null, address: '' }, 0);
    run = applyEvent(
      run,
      { type: 'summary', summary: summary({ sent: 10, received: 4, avgMs: 2.5, minMs: 1, maxMs: 5, jitterMs: 2 }) },
      0,
    );
    expect(run.totals).toEqual({
      sent: 10,
      received: 4,
      sum: 10,
      min: 1,
      max: 5,
      last: 5,
      jitterSum: 6,
      jitterCount: 3,
    });
    expect(runSummary(run.totals)).toEqual({ sent: 10, received: 4, lossPct: 60, min: 1, avg: 2.5, max: 5, jitter: 2 });
    run = applyEvent(run, { type: 'done', summary: summary({ sent: 3 }) }, 9);
    expect(run.totals).toEqual({ ...EMPTY_TOTALS, sent: 3 });
    expect(run).toMatchObject({ status: 'done', finishedAt: 9 });
  });

  it.each([
    ['a stopping run', 'stopping', null, 'stopped'],
    ['a run with an error', 'running', { kind: 'resolve', message: 'x' }, 'failed'],
    ['a running run', 'running', null, 'done'],
  ] as const)('done ends %s as %s', (_name, status, error, expected) => {
    expect(applyEvent(record({ status, error }), { type: 'done', summary: summary() }, 1).status).toBe(expected);
  });
});

describe('starting and stopping', () => {
  it('sends count 0 for a ping that notifies on up, and watches the target', async () => {
    bridge.answer('diag_ping', () => 7);
    setDiagForm({ target: ' box ', pingCount: 5, notifyUp: true });
    const key = startRun('ping')!;
    expect(bridge.calls.at(-1)?.args).toMatchObject({
      target: 'box',
      count: 0,
      intervalMs: 1000,
      notify: { onUp: true, onDown: false, stopOnUp: true },
    });
    await flush();
    expect(findRun(key)?.runId).toBe(7);
    expect(diagStore.get().watched).toEqual({ box: 'unknown' });
    expect(shownLog().map((entry) => entry.message)).toEqual(['Availability watch started (ping)']);
  });

  it('records a tcp run without port at the host’s SSH port, then at the port the core chose', async () => {
    withHosts(host('box', { port: 2222 }));
    bridge.answer('diag_tcp', () => 3);
    bridge.answer('diag_runs', () => [{ runId: 3, kind: 'tcp', target: 'box', port: 2200 }]);
    const key = startRun('tcp', { target: 'box' })!;
    expect(bridge.calls.at(-1)?.args).not.toHaveProperty('port');
    expect(findRun(key)?.port).toBe(2222);
    await flush();
    expect(findRun(key)?.port).toBe(2200);
  });

  it('cancels a run stopped before its id arrives, and an id whose record is gone', async () => {
    let answer!: (id: number) => void;
    bridge.answer('diag_ping', () => new Promise((resolve) => (answer = resolve)));
    const key = startRun('ping', { target: 'box' })!;
    stopRun(key);
    expect(bridge.calls.some((call) => call.command === 'diag_cancel')).toBe(false);
    answer(11);
    await flush();
    expect(bridge.calls.filter((call) => call.command === 'diag_cancel').map((call) => call.args)).toEqual([
      { runId: 11 },
    ]);

    // A run that ended before its id came and was replaced on its tab has no record left.
    let answerTrace!: (id: number) => void;
    bridge.answer('diag_traceroute', () => new Promise((resolve) => (answerTrace = resolve)));
    const orphan = startRun('traceroute', { target: 'box' })!;
    channelOf('diag_traceroute').onmessage({ type: 'done', summary: summary() });
    bridge.answer('diag_traceroute', () => 13);
    startRun('traceroute', { target: 'box' });
    expect(findRun(orphan)).toBeUndefined();
    answerTrace(12);
    await flush();
    expect(bridge.calls.filter((call) => call.command === 'diag_cancel').map((call) => call.args.runId)).toEqual([
      11, 12,
    ]);
  });

  it('logs an initial down only with notifications and never shows a notice for it', async () => {
    bridge.answer('diag_ping', () => 1);
    startRun('ping', { target: 'plain' });
    startRun('tcp', { target: 'watched', notify: { onUp: true, onDown: true, stopOnUp: false } });
    await flush();
    channelOf('diag_ping').onmessage({ type: 'state', state: 'down', initial: true, at: 5 });
    channelOf('diag_tcp').onmessage({ type: 'state', state: 'down', initial: true, at: 5 });
    const log = shownLog().filter((entry) => entry.level === 'warn');
    expect(log.map((entry) => [entry.alias, entry.message])).toEqual([['watched', 'Port 22 does not respond']]);
    expect(currentNotices()).toEqual([]);
    expect(diagStore.get().watched).toEqual({ plain: 'down', watched: 'down' });
  });

  it('announces a later up with the address and the run actions', async () => {
    withHosts(host('box'), host('jumpy', { proxyJump: 'gw' }));
    bridge.answer('diag_ping', () => 1);
    waitForHost('box');
    waitForHost('jumpy');
    await flush();
    for (const index of [0, 1]) {
      channelOf('diag_ping', index).onmessage({ type: 'probe', seq: 1, rttMs: 1, ttl: 64, address: '10.0.0.5' });
      channelOf('diag_ping', index).onmessage({ type: 'state', state: 'up', initial: false, at: 9 });
    }
    const ups = currentNotices().filter((notice) => notice.tone === 'success');
    expect(ups.map((notice) => [notice.text, notice.actions?.map((action) => action.label)])).toEqual([
      ['box (10.0.0.5) is answering ping again', ['Connect', 'Open diagnostics']],
      ['jumpy (10.0.0.5) is answering ping again', ['Open diagnostics']],
    ]);
    expect(activeWaitFor('box')).toBeDefined();
  });

  it('refuses a fifth wait with the limit notice and starts nothing', async () => {
    bridge.answer('diag_ping', () => 1);
    for (const alias of ['a', 'b', 'c', 'd']) waitForHost(alias);
    await flush();
    const sent = bridge.calls.length;
    waitForHost('e');
    expect(bridge.calls).toHaveLength(sent);
    expect(currentNotices().at(-1)).toMatchObject({
      tone: 'warn',
      text: '4 checks are already running — stop one to start another.',
    });
    expect(activeWaitFor('e')).toBeUndefined();
  });

  it('turns a rejected start into a failed run with a log line and, when watching, a notice', async () => {
    bridge.answer('diag_ping', () => {
      throw { kind: 'tooManyRuns', message: 'at most 4 runs' };
    });
    const key = startRun('ping', { target: 'box', notify: { onUp: false, onDown: true, stopOnUp: false } })!;
    await flush();
    expect(findRun(key)).toMatchObject({ status: 'failed', error: { kind: 'tooManyRuns', message: 'at most 4 runs' } });
    expect(shownLog().at(-1)).toMatchObject({ level: 'error', alias: 'box', detail: 'at most 4 runs' });
    expect(currentNotices().at(-1)).toMatchObject({ tone: 'error', text: 'The check of box stopped with an error' });
  });

  it('shows only the later of two overlapping lookups', async () => {
    const pending: ((value: unknown) => void)[] = [];
    bridge.answer('diag_resolve', () => new Promise((resolve) => pending.push(resolve)));
    void lookupTarget('first');
    void lookupTarget('second');
    pending[1]({ target: 'second', host: 'second', port: 22, addresses: ['::1'] });
    await flush();
    pending[0]({ target: 'first', host: 'first', port: 22, addresses: ['10.0.0.1'] });
    await flush();
    expect(diagStore.get().dns).toMatchObject({ status: 'done', target: 'second' });
  });
});

describe('adoption after a reload', () => {
  const entry = (change: Partial<DiagRun>): DiagRun => ({
    runId: 4,
    kind: 'ping',
    target: 'box',
    port: null,
    startedAt: 100,
    state: 'up',
    notify: { onUp: false, onDown: true, stopOnUp: false },
    sent: 3,
    received: 3,
    ...change,
  });

  it.each([
    ['a rejection', () => Promise.reject({ kind: 'other', message: 'gone' })],
    ['an answer that is not a list', () => null],
  ])('ignores %s of the run list', async (_name, answer) => {
    bridge.answer('diag_runs', answer);
    await adoptRuns();
    expect(diagStore.get().runs).toEqual([]);
  });

  it('adopts the core’s runs once, polls them and ends one the core no longer lists', async () => {
    let listed = [entry({}), entry({ runId: 5, kind: 'tcp', port: 22, state: 'unknown' })];
    bridge.answer('diag_runs', () => listed);
    await adoptRuns();
    await adoptRuns();
    expect(bridge.calls.filter((call) => call.command === 'diag_runs')).toHaveLength(1);
    expect(diagStore.get().runs.map((run) => [run.runId, run.status, run.detached])).toEqual([
      [4, 'running', true],
      [5, 'running', true],
    ]);
    listed = [entry({ sent: 6, received: 5, state: 'down' })];
    await vi.advanceTimersByTimeAsync(3000);
    const [ping] = diagStore.get().runs;
    expect(ping.totals).toMatchObject({ sent: 6, received: 5 });
    expect(ping.state).toBe('down');
    // The ended tcp run is not shown, so it leaves the store.
    expect(diagStore.get().runs).toHaveLength(1);

    const key = ping.key;
    listed = [];
    stopRun(key);
    await flush();
    expect(bridge.calls.at(-2)).toEqual({ command: 'diag_cancel', args: { runId: 4 } });
    expect(diagStore.get().runs).toEqual([]);
    const calls = bridge.calls.length;
    await vi.advanceTimersByTimeAsync(9000);
    expect(bridge.calls).toHaveLength(calls);
  });
});

describe('report', () => {
  const at = 1_700_000_000_000;
  const ping = record({
    target: 'box',
    address: '10.0.0.5',
    startedAt: at,
    dropped: 2,
    rows: [
      { type: 'probe', seq: 3, at, rttMs: 0.456, ttl: 64, address: '10.0.0.5' },
      { type: 'probe', seq: 4, at, rttMs: null, ttl: null, address: null },
      { type: 'probe', seq: 5, at, rttMs: 123.4, ttl: null, address: '10.0.0.5' },
    ],
    totals: {
      sent: 3,
      received: 2,
      sum: 123.856,
      min: 0.456,
      max: 123.4,
      last: 123.4,
      jitterSum: 122.944,
      jitterCount: 1,
    },
  });

  it('writes a ping report in English and Russian', () => {
    const time = formatTimeSeconds(at, 'en');
    expect(runReport(ping)).toBe(
      [
        'Pellmora · ping box (10.0.0.5)',
        `Started: ${formatDateTime(at, 'en')}`,
        'Earlier rows not kept: 2 (the last 500 are)',
        '',
        `#3  ${time}  10.0.0.5  0.46 ms  TTL=64`,
        `#4  ${time}  no answer`,
        `#5  ${time}  10.0.0.5  123 ms`,
        '',
        'Sent 3, received 2, loss 33.3%; min / avg / max 0.46 / 61.9 / 123 ms; jitter 123 ms',
      ].join('\n'),
    );
    setLanguage('ru');
    const lines = runReport({ ...ping, error: { kind: 'other', message: 'boom' } }).split('\n');
    expect(lines[2]).toBe('Ранних строк не сохранено: 2 (хранятся последние 500)');
    expect(lines[5]).toBe(`#4  ${formatTimeSeconds(at, 'ru')}  нет ответа`);
    expect(lines.slice(-4)).toEqual([
      '',
      'Ошибка: boom',
      '',
      'Отправлено 3, получено 2, потери 33,3 %; мин / сред / макс 0,46 / 61,9 / 123 мс; джиттер 123 мс',
    ]);
  });

  it('names a tcp endpoint with its results and a route with its hops', () => {
    const time = formatTimeSeconds(at, 'en');
    const tcp = record({
      kind: 'tcp',
      target: '::1',
      port: 2222,
      rows: [
        { type: 'tcp', seq: 1, at, ok: true, rttMs: 0.2, error: null },
        { type: 'tcp', seq: 2, at, ok: false, rttMs: null, error: 'refused' },
        { type: 'tcp', seq: 3, at, ok: false, rttMs: null, error: 'No route to host (os error 113)' },
      ],
    });
    expect(
      runReport(tcp)
        .split('\n')
        .filter((line) => line.startsWith('Pellmora') || line.startsWith('#')),
    ).toEqual([
      'Pellmora · TCP [::1]:2222',
      `#1  ${time}  open  0.20 ms`,
      `#2  ${time}  connection refused  —`,
      `#3  ${time}  No route to host (os error 113)  —`,
    ]);
    const route = record({
      kind: 'traceroute',
      target: 'box',
      rows: [
        { type: 'hop', hop: 1, address: '10.0.0.1', rttMs: [0.5, 12.25] },
        { type: 'hop', hop: 2, address: null, rttMs: [] },
      ],
    });
    expect(runReport(route).split('\n').slice(3)).toEqual([
      '1  10.0.0.1  0.50 ms  12.3 ms',
      '2  *  *',
      '',
      'Hops: 2, answered: 1',
    ]);
  });
});
