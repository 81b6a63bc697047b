// Server metrics of the status bar: the model, the poller's timing and outcomes, and the texts.
import { act, cleanup, render } from '@testing-library/react';
import { Tooltip } from 'radix-ui';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { setPreference as setLanguage } from '../../src/i18n/locale';
import { lookup } from '../../src/i18n/lookup';
import type { HostStats } from '../../src/lib/types';
import { applySample, createMetricsPoller, initialMetrics, type MetricsModel } from '../../src/terminal/metrics';
import {
  gigabytes,
  megabits,
  sparklinePoints,
  uptimeLong,
  uptimeShort,
  usersText,
} from '../../src/terminal/metricsText';
import { themeById } from '../../src/themes/options';
import { StatusBar, useMetrics } from '../../src/terminal/StatusBar';
import { installHost, removeBridges, type FakeBridge } from './fakeBridge';

const t = (key: string, values?: Record<string, unknown>) => lookup('en', key, values);

function stats(at: number, change: Partial<HostStats> = {}): HostStats {
  return {
    supported: true,
    os: 'linux',
    cpu: { total: 1000 + at, idle: 500 + at / 4 },
    memory: { totalKb: 8 * 1048576, availableKb: 2 * 1048576 },
    network: { rxBytes: at * 1000, txBytes: at * 250 },
    uptimeSecs: 93784,
    sessions: [],
    disk: { mount: '/', totalKb: 100, usedKb: 50, availableKb: 50, usePercent: 50 },
    sampledAtMs: at,
    ...change,
  };
}

const run = (...records: HostStats[]) => records.reduce<MetricsModel>(applySample, initialMetrics());

beforeEach(() => act(() => setLanguage('en')));
afterEach(() => {
  cleanup();
  removeBridges();
  vi.useRealTimers();
});

describe('metrics model', () => {
  it('shows CPU and network from the second sample on, and memory at once', () => {
    const first = run(stats(1000));
    expect(first).toMatchObject({ supported: true, cpuPercent: null, network: null, history: [], stale: false });
    expect(first.memory).toEqual({ totalKb: 8388608, availableKb: 2097152, usedKb: 6291456, percent: 75 });
    const second = run(stats(1000), stats(4000));
    // 3000 ticks more, 750 of them idle; 3 000 000 bytes in and 750 000 out over 3 s.
    expect(second.cpuPercent).toBe(75);
    expect(second.history).toEqual([75]);
    expect(second.network).toEqual({ downBps: 8000000, upBps: 2000000 });
  });

  it.each([
    ['too far apart: keeps the previous values', stats(30000), 75, { downBps: 8000000, upBps: 2000000 }, 1],
    ['counters restarted: no network', stats(7000, { network: { rxBytes: 5, txBytes: 5 } }), 75, null, 2],
    [
      'idle beyond total: no CPU',
      stats(7000, { cpu: { total: 5000, idle: 9000 } }),
      null,
      { downBps: 8000000, upBps: 2000000 },
      1,
    ],
    ['clock went back: keeps the previous values', stats(3000), 75, { downBps: 8000000, upBps: 2000000 }, 1],
  ] as const)('%s', (_, third, cpu, network, historyLength) => {
    const model = run(stats(1000), stats(4000), third);
    expect(model.cpuPercent).toBe(cpu);
    expect(model.network).toEqual(network);
    expect(model.history).toHaveLength(historyLength);
  });

  it('clamps memory, drops a bad uptime, keeps 60 CPU values and resets for an unsupported server', () => {
    const odd = run(stats(1000, { memory: { totalKb: 100, availableKb: 500 }, uptimeSecs: -1 }));
    expect(odd.memory).toEqual({ totalKb: 100, availableKb: 100, usedKb: 0, percent: 0 });
    expect(odd.uptimeSecs).toBeNull();
    expect(run(stats(1000, { memory: { totalKb: 0, availableKb: 0 } })).memory).toBeNull();
    const long = run(...Array.from({ length: 70 }, (_, index) => stats(1000 + index * 3000)));
    expect(long.history).toHaveLength(60);
    const gone = applySample(long, { supported: false, os: 'freebsd', sampledAtMs: 1 } as HostStats);
    expect(gone).toEqual({
      ...initialMetrics(),
      supported: false,
      last: { supported: false, os: 'freebsd', sampledAtMs: 1 },
    });
  });
});

describe('metrics poller', () => {
  let bridge: FakeBridge;
  let outcomes: (() => unknown)[];
  let models: MetricsModel[];

  beforeEach(() => {
    vi.useFakeTimers();
    outcomes = [];
    models = [];
    bridge = installHost().answer('ssh_host_stats', () => {
      const next = outcomes.shift();
      if (!next) throw new Error('no answer scripted');
      return next();
    });
  });

  const samples = () => bridge.calls.filter((call) => call.command === 'ssh_host_stats').length;
  const fail = (kind: string) => () => {
    throw { kind, message: kind };
  };
  const ok = () => stats(Date.now());

  it('samples at once, then 3 s after each answer; busy is no error; three errors wait 60 s and mark stale', async () => {
    const poller = createMetricsPoller(0, (model) => models.push(model));
    outcomes.push(ok, fail('busy'), fail('busy'), fail('io'), fail('io'), fail('io'), ok);
    poller.setRunning(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.calls[0].args).toEqual({ sessionId: 0 });
    await vi.advanceTimersByTimeAsync(2999);
    expect(samples()).toBe(1);
    // ok at 0; busy, busy, io, io, io at 3 s steps
    await vi.advanceTimersByTimeAsync(1 + 4 * 3000);
    expect(samples()).toBe(6);
    expect(models.at(-1)?.stale).toBe(true);
    await vi.advanceTimersByTimeAsync(59999);
    expect(samples()).toBe(6);
    await vi.advanceTimersByTimeAsync(1);
    expect(samples()).toBe(7);
    expect(models.at(-1)?.stale).toBe(false);
    expect(models).toHaveLength(7);
    poller.dispose();
  });

  it.each([
    ['an unsupported server', () => ({ supported: false, os: 'windows', sampledAtMs: 0 })],
    ['a closed session', fail('notConnected')],
  ])('stops for good after %s', async (_, answer) => {
    const poller = createMetricsPoller(1, (model) => models.push(model));
    outcomes.push(answer);
    poller.setRunning(true);
    await vi.advanceTimersByTimeAsync(60000);
    poller.setRunning(false);
    poller.setRunning(true);
    await vi.advanceTimersByTimeAsync(60000);
    expect(samples()).toBe(1);
    expect(models).toHaveLength(1);
  });

  it('pauses while not running and resumes when the next sample is due', async () => {
    const poller = createMetricsPoller(0, (model) => models.push(model));
    outcomes.push(ok, ok, ok);
    poller.setRunning(true);
    await vi.advanceTimersByTimeAsync(1000);
    poller.setRunning(false);
    await vi.advanceTimersByTimeAsync(10000);
    expect(samples()).toBe(1);
    poller.setRunning(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(samples()).toBe(2);
    await vi.advanceTimersByTimeAsync(1000);
    poller.setRunning(true);
    poller.setRunning(true);
    await vi.advanceTimersByTimeAsync(2000);
    expect(samples()).toBe(3);
    poller.dispose();
  });

  it('shows a dash for CPU until the second sample, and pauses while the page is hidden', async () => {
    let hidden = false;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    outcomes.push(ok, ok, ok);
    render(
      <Tooltip.Provider>
        <StatusBar
          tab={{ key: 'k', alias: 'web', sessionId: 0 }}
          state={{ kind: 'open' }}
          active
          metricsOn
          theme={themeById('pel-dark')!}
        />
      </Tooltip.Provider>,
    );
    await act(() => vi.advanceTimersByTimeAsync(0));
    const cpu = () => document.querySelector('[data-metric=cpu]')?.textContent;
    expect(cpu()).toBe('—');
    expect(document.querySelector('[data-metric=memory]')?.textContent).toBe('6.00 GB / 8.00 GB');
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(cpu()).toMatch(/^\d+%$/);
    hidden = true;
    act(() => document.dispatchEvent(new Event('visibilitychange')));
    await act(() => vi.advanceTimersByTimeAsync(30000));
    expect(samples()).toBe(2);
    hidden = false;
    act(() => document.dispatchEvent(new Event('visibilitychange')));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(samples()).toBe(3);
    delete (document as unknown as { hidden?: boolean }).hidden;
  });

  it('starts a new poller for a new session id', async () => {
    outcomes.push(ok, ok);
    function Probe({ sessionId }: { sessionId: number }) {
      useMetrics(sessionId, true);
      return null;
    }
    const view = render(<Probe sessionId={0} />);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    view.rerender(<Probe sessionId={7} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(bridge.calls.map((call) => call.args.sessionId)).toEqual([0, 7]);
    view.unmount();
  });
});

describe('metrics texts', () => {
  it('writes sizes with the precision of their total, rates by their own size, and uptime', () => {
    expect(gigabytes(8 * 1048576, 6 * 1048576, 2 * 1048576)).toEqual(['8.00', '6.00', '2.00']);
    expect(gigabytes(64 * 1048576, 1048576)).toEqual(['64.0', '1.0']);
    expect(gigabytes(512 * 1048576, 1048576)).toEqual(['512', '1']);
    expect([megabits(1500000), megabits(25000000), megabits(250000000)]).toEqual(['1.50', '25.0', '250']);
    expect([uptimeShort(59, t), uptimeShort(3600, t), uptimeShort(93784, t)]).toEqual(['0 min', '1 h', '1 day']);
    expect([uptimeLong(0, t), uptimeLong(93784, t), uptimeLong(2 * 86400 + 60, t)]).toEqual([
      '0 min',
      '1 day 2 h 3 min',
      '2 days 1 min',
    ]);
  });

  it('groups the users by number of sessions, lists 12 and counts the rest', () => {
    const session = (user: string) => ({ user, tty: 'pts/0', from: '', since: '10:00' });
    const sessions = [session('bob'), ...Array.from({ length: 12 }, () => session('alice')), session('carol')];
    const text = usersText(sessions, t, 'en');
    expect(text.names).toBe('alice ×12 · bob · carol');
    expect(text.label).toBe('Logged in now: 14 sessions');
    expect(text.tooltip[1]).toBe('bob · pts/0 · 10:00');
    expect(text.tooltip.slice(-2)).toEqual(['…and 2 more', t('terminal.statusBar.users.hint')]);
    expect(usersText([], t, 'en').tooltip[0]).toBe('Nobody is logged in with a terminal right now');
  });

  it('draws the sparkline right-aligned', () => {
    expect(sparklinePoints([0, 50, 100, 150])).toEqual([
      [45.56, 13],
      [46.37, 7],
      [47.19, 1],
      [48, 1],
    ]);
  });
});
