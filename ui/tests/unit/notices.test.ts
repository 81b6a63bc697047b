// The notice queue: the last four stay, each leaves when its time is over.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { currentNotices, dismissNotice, noticeDisplayMs, pushNotice, type NewNotice } from '../../src/lib/notices';

const action = [{ label: 'Retry', run: () => {} }];

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  for (const notice of currentNotices()) dismissNotice(notice.id);
  vi.useRealTimers();
});

describe('display times', () => {
  it.each<[string, NewNotice, number]>([
    ['info', { tone: 'info', text: 't' }, 4000],
    ['success', { tone: 'success', text: 't' }, 4000],
    ['warn', { tone: 'warn', text: 't' }, 6000],
    ['error', { tone: 'error', text: 't' }, 8000],
    ['warn with an action', { tone: 'warn', text: 't', actions: action }, 10000],
    ['error with an action', { tone: 'error', text: 't', actions: action }, 10000],
    ['info with an empty action list', { tone: 'info', text: 't', actions: [] }, 4000],
    ['ttlMs over an error', { tone: 'error', text: 't', ttlMs: 2000 }, 2000],
    ['ttlMs over an action', { tone: 'info', text: 't', actions: action, ttlMs: 2000 }, 2000],
  ])('%s', (_name, notice, ms) => {
    expect(noticeDisplayMs(notice)).toBe(ms);
    const id = pushNotice(notice);
    vi.advanceTimersByTime(ms - 1);
    expect(currentNotices().map((shown) => shown.id)).toContain(id);
    vi.advanceTimersByTime(1);
    expect(currentNotices().map((shown) => shown.id)).not.toContain(id);
  });
});

describe('the list', () => {
  it('keeps the last four of five, numbered on, newest last', () => {
    const ids = [1, 2, 3, 4, 5].map((n) => pushNotice({ tone: 'info', text: `n${n}` }));
    expect(new Set(ids).size).toBe(5);
    expect(ids).toEqual([...ids].sort((a, b) => a - b));
    expect(currentNotices().map((notice) => notice.text)).toEqual(['n2', 'n3', 'n4', 'n5']);
    // The first one's timer later finds nothing to remove and disturbs nobody.
    vi.advanceTimersByTime(4000);
    expect(currentNotices()).toEqual([]);
  });

  it('does not show the ttl as part of the notice, and dismissing twice is harmless', () => {
    const id = pushNotice({ tone: 'success', text: 'Saved', detail: 'd', ttlMs: 500 });
    expect(currentNotices()).toEqual([{ id, tone: 'success', text: 'Saved', detail: 'd' }]);
    dismissNotice(id);
    dismissNotice(id);
    vi.advanceTimersByTime(500);
    expect(currentNotices()).toEqual([]);
  });
});
