// The service panel in the page: the overlay count that hides it, the rectangle it is placed at,
// the placer that shows, moves and hides it one command at a time, and the panel's events.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { applyAccountView, DEFAULT_SERVER } from '../../src/account/store';
import { createOcclusionTracker } from '../../src/lib/overlays';
import type { AccountView, Bounds } from '../../src/lib/types';
import {
  applyPanelEvent,
  initialPanel,
  isLoginPage,
  onPanelSignedOut,
  panelStore,
  updatePanel,
} from '../../src/platform/panel';
import { panelRect, PanelPlacer, type PanelCommands } from '../../src/platform/placer';

const rect = (x: number, y: number, width: number, height: number): Bounds => ({ x, y, width, height });

describe('occlusion tracker', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('stays occluded until 150 ms after the last overlay closed, each overlay counted once', () => {
    const tracker = createOcclusionTracker();
    const menu = tracker.open();
    const dialog = tracker.open();
    expect([tracker.count.get(), tracker.occluded.get()]).toEqual([2, true]);
    menu();
    menu();
    expect([tracker.count.get(), tracker.occluded.get()]).toEqual([1, true]);
    vi.advanceTimersByTime(1000);
    expect(tracker.occluded.get()).toBe(true);
    dialog();
    expect(tracker.count.get()).toBe(0);
    vi.advanceTimersByTime(149);
    expect(tracker.occluded.get()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(tracker.occluded.get()).toBe(false);
  });

  it('an overlay opened within the 150 ms cancels the release', () => {
    const tracker = createOcclusionTracker();
    tracker.open()();
    vi.advanceTimersByTime(100);
    const next = tracker.open();
    vi.advanceTimersByTime(500);
    expect(tracker.occluded.get()).toBe(true);
    next();
    vi.advanceTimersByTime(149);
    expect(tracker.occluded.get()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(tracker.occluded.get()).toBe(false);
  });
});

describe('panel rectangle', () => {
  const cases: [string, Parameters<typeof panelRect>, Bounds][] = [
    [
      'content area under a toolbar',
      [{ left: 0, top: 80, width: 1200, height: 720 }, 1200, 800],
      rect(0, 80, 1200, 720),
    ],
    [
      'sides rounded to the nearest pixel',
      [{ left: 10.4, top: 44.5, width: 100.2, height: 50.4 }, 1000.9, 700],
      rect(10, 45, 101, 50),
    ],
    [
      'limits are the inner size rounded down',
      [{ left: 0, top: 0, width: 800.9, height: 600.9 }, 800.9, 600.9],
      rect(0, 0, 800, 600),
    ],
    [
      'a window wider than 32768 px',
      [{ left: 0, top: 44, width: 40000, height: 556 }, 40000, 600],
      rect(0, 44, 32768, 556),
    ],
    ['a negative position starts at 0', [{ left: -20, top: -5, width: 100, height: 50 }, 800, 600], rect(0, 0, 80, 45)],
    ['a negative size is empty', [{ left: 10, top: 10, width: -5, height: 20 }, 800, 600], rect(10, 10, 0, 20)],
    [
      'an area right of the window is empty',
      [{ left: 900, top: 10, width: 100, height: 20 }, 800, 600],
      rect(800, 10, 0, 20),
    ],
    ['a negative window size', [{ left: 10, top: 10, width: 100, height: 20 }, -1, -1], rect(0, 0, 0, 0)],
    ['a side not a number', [{ left: NaN, top: 10, width: 100, height: 20 }, 800, 600], rect(0, 0, 0, 0)],
    ['an infinite window', [{ left: 0, top: 10, width: 100, height: 20 }, Infinity, 600], rect(0, 0, 0, 0)],
  ];
  it.each(cases)('%s', (_name, args, expected) => {
    expect(panelRect(...args)).toEqual(expected);
  });
});

describe('login pages', () => {
  it.each([
    ['/login', true],
    ['/login/', true],
    ['/ru/login', true],
    ['/en-US/login/', true],
    ['https://ternwick.example/en-US/login?next=%2Fdashboard', true],
    ['/rus/login', false],
    ['/a/b/login', false],
    ['/e1/login', false],
    ['/login/extra', false],
    ['/loginx', false],
    ['/dashboard', false],
    ['https://ternwick.example/dashboard?page=/login', false],
  ])('%s → %s', (url, expected) => {
    expect(isLoginPage(url)).toBe(expected);
  });
});

describe('panel store', () => {
  beforeEach(() => panelStore.set(initialPanel()));

  it('keeps the session warning only while a sign-in page follows the end of the web session', () => {
    const heard = vi.fn();
    const stop = onPanelSignedOut(heard);
    applyPanelEvent({ type: 'loading', loading: true });
    applyPanelEvent({ type: 'signedOut' });
    expect(panelStore.get()).toMatchObject({ signedOut: true, loading: false });
    expect(heard).toHaveBeenCalledTimes(1);
    applyPanelEvent({ type: 'navigated', url: 'https://t.example/ru/login', title: 'Вход' });
    expect(panelStore.get()).toMatchObject({ signedOut: true, url: 'https://t.example/ru/login', title: 'Вход' });
    applyPanelEvent({ type: 'navigated', url: 'https://t.example/dashboard', title: 'Dashboard' });
    expect(panelStore.get().signedOut).toBe(false);
    // A sign-in page alone does not raise the warning.
    applyPanelEvent({ type: 'navigated', url: 'https://t.example/login', title: 'Sign in' });
    expect(panelStore.get().signedOut).toBe(false);
    stop();
    applyPanelEvent({ type: 'signedOut' });
    expect(heard).toHaveBeenCalledTimes(1);
  });

  it('starts over when the account changes', () => {
    const account = (change: Partial<AccountView>): AccountView => ({
      signedIn: true,
      user: { id: 'u-1', email: 'a@example.com', name: 'A', nickname: 'a' },
      server: DEFAULT_SERVER,
      deviceId: 'd',
      deviceName: 'PC',
      ...change,
    });
    applyAccountView(account({}), true);
    updatePanel({ mode: 'embedded', title: 'Dashboard', signedOut: true });
    applyAccountView(account({}), true);
    expect(panelStore.get().mode).toBe('embedded');
    applyAccountView(account({ signedIn: false, user: null }), true);
    expect(panelStore.get()).toEqual(initialPanel());
  });
});

// Panel commands that wait until the test answers them, each call logged.
function fakeCommands() {
  const log: string[] = [];
  const waiting: { resolve: (value: unknown) => void; reject: (rejection: unknown) => void }[] = [];
  const record = (entry: string) => {
    log.push(entry);
    return new Promise<never>((resolve, reject) =>
      waiting.push({ resolve: resolve as (value: unknown) => void, reject }),
    );
  };
  const text = (b: Bounds) => `${b.x},${b.y},${b.width},${b.height}`;
  const commands: PanelCommands = {
    show: (b) => record(`show ${text(b)}`),
    setBounds: (b) => record(`setBounds ${text(b)}`),
    hide: () => record('hide'),
  };
  const settle = async (outcome: { answer?: unknown; reject?: unknown }) => {
    const next = waiting.shift();
    if (!next) throw new Error('no command is waiting');
    if ('reject' in outcome) next.reject(outcome.reject);
    else next.resolve(outcome.answer ?? null);
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  return { log, commands, settle, waiting };
}

function placerWith() {
  const core = fakeCommands();
  const shown = vi.fn();
  const failed = vi.fn();
  const placer = new PanelPlacer(core.commands, shown, failed);
  return { ...core, placer, shown, failed };
}

const embedded = { answer: { mode: 'embedded' } };

describe('panel placer', () => {
  it('sends one command at a time and applies only the newest rectangle when it ends', async () => {
    const { log, placer, settle, shown } = placerWith();
    placer.update(rect(0, 80, 800, 500));
    placer.update(rect(0, 80, 810, 500));
    placer.update(rect(0, 80, 820, 500));
    expect(log).toEqual(['show 0,80,800,500']);
    await settle(embedded);
    expect(shown).toHaveBeenCalledWith({ mode: 'embedded' });
    expect(log).toEqual(['show 0,80,800,500', 'setBounds 0,80,820,500']);
    expect([placer.shown, placer.bounds]).toEqual([true, rect(0, 80, 820, 500)]);
    // The same rectangle again sends nothing; a failed move is ignored.
    placer.update(rect(0, 80, 820, 500));
    await settle({ reject: { kind: 'other', message: 'gone' } });
    expect(log).toHaveLength(2);
  });

  it('hides for an empty or no rectangle and shows again at the same one', async () => {
    const { log, placer, settle } = placerWith();
    placer.update(null);
    placer.update(rect(0, 80, 0, 500));
    expect(log).toEqual([]);
    placer.update(rect(0, 80, 800, 500));
    await settle(embedded);
    placer.update(rect(0, 80, 800, 0));
    expect(log.at(-1)).toBe('hide');
    await settle({ reject: 'the Ternwick view is not open' });
    // Hiding keeps the bounds; being hidden, the same rectangle is a "show" again.
    expect([placer.shown, placer.bounds]).toEqual([false, rect(0, 80, 800, 500)]);
    placer.update(null);
    placer.update(rect(0, 80, 800, 500));
    expect(log).toEqual(['show 0,80,800,500', 'hide', 'show 0,80,800,500']);
  });

  it('tries no show after a failed one until reopened', async () => {
    const { log, placer, settle, failed } = placerWith();
    placer.update(rect(0, 80, 800, 500));
    const rejection = { kind: 'network', message: 'network error: refused' };
    await settle({ reject: rejection });
    expect(failed).toHaveBeenCalledWith(rejection);
    placer.update(rect(0, 80, 900, 500));
    placer.update(rect(0, 80, 800, 500));
    expect(log).toEqual(['show 0,80,800,500']);
    placer.reopen();
    expect(log).toEqual(['show 0,80,800,500', 'show 0,80,800,500']);
  });

  it('a show answered after a reopen marks nothing, and the panel is shown again', async () => {
    const { log, placer, settle, shown, failed, waiting } = placerWith();
    placer.update(rect(0, 80, 800, 500));
    placer.reopen();
    await settle(embedded);
    expect(shown).toHaveBeenCalledTimes(1);
    expect(log).toEqual(['show 0,80,800,500', 'show 0,80,800,500']);
    expect(placer.shown).toBe(false);
    // Nor does a failure of an old show stop the next one.
    placer.reopen();
    await settle({ reject: { kind: 'other', message: 'old' } });
    expect(failed).toHaveBeenCalledTimes(1);
    expect(log).toHaveLength(3);
    await settle(embedded);
    expect([placer.shown, placer.bounds, waiting.length]).toEqual([true, rect(0, 80, 800, 500), 0]);
  });
});
