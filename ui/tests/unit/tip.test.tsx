// Tooltips: one layer shows the tooltip of the element under the pointer after the delay, or of
// the focused element at once, and hides it on leaving, pressing, blurring or Escape.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { placeTip, Tip, TipLayer } from '../../src/components/Tip';

// The layer remembers when a tooltip last closed: each case starts an hour after the last.
let clock = 0;
beforeEach(() => vi.useFakeTimers({ now: (clock += 3_600_000) }));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function Page() {
  const [copied, setCopied] = useState(false);
  return (
    <>
      <Tip text="Open a terminal">
        <button type="button">open</button>
      </Tip>
      <Tip text={copied ? 'Copied' : 'Copy the fingerprint'}>
        <button type="button" aria-describedby="own-hint" onClick={() => setCopied(true)}>
          copy
        </button>
      </Tip>
      <span id="own-hint">hint</span>
      <TipLayer />
    </>
  );
}

const tip = () => screen.queryByRole('tooltip')?.textContent ?? null;
const button = (name: string) => screen.getByRole('button', { name });
const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));

describe('a tooltip', () => {
  it('shows after the delay under the pointer, names itself on its element, and goes when the pointer leaves', () => {
    render(<Page />);
    fireEvent.pointerMove(button('open'));
    wait(399);
    expect(tip()).toBeNull();
    wait(1);
    expect(tip()).toBe('Open a terminal');
    expect(button('open').getAttribute('aria-describedby')).toBe(screen.getByRole('tooltip').id);
    fireEvent.pointerLeave(button('open'));
    expect(tip()).toBeNull();
    expect(button('open').hasAttribute('aria-describedby')).toBe(false);
  });

  it('shows at once on the next element just after one closed, and after the delay again later', () => {
    render(<Page />);
    fireEvent.pointerMove(button('open'));
    wait(400);
    fireEvent.pointerLeave(button('open'));
    fireEvent.pointerMove(button('copy'));
    expect(tip()).toBe('Copy the fingerprint');
    fireEvent.pointerLeave(button('copy'));
    wait(1000);
    fireEvent.pointerMove(button('open'));
    expect(tip()).toBeNull();
    wait(400);
    expect(tip()).toBe('Open a terminal');
  });

  it('never shows for a pointer that left before the delay', () => {
    render(<Page />);
    fireEvent.pointerMove(button('open'));
    wait(200);
    expect(tip()).toBeNull();
    fireEvent.pointerLeave(button('open'));
    wait(1000);
    expect(tip()).toBeNull();
  });

  it('shows at once on focus, follows its text, keeps the element’s own description and goes on blur', () => {
    render(<Page />);
    act(() => button('copy').focus());
    expect(tip()).toBe('Copy the fingerprint');
    const id = screen.getByRole('tooltip').id;
    expect(button('copy').getAttribute('aria-describedby')).toBe(`own-hint ${id}`);
    act(() => button('copy').click());
    expect(tip()).toBeNull();
    act(() => button('copy').blur());
    act(() => button('copy').focus());
    expect(tip()).toBe('Copied');
    act(() => button('copy').blur());
    expect(tip()).toBeNull();
    expect(button('copy').getAttribute('aria-describedby')).toBe('own-hint');
  });

  it('stays closed after a press until the pointer leaves, and closes on Escape', () => {
    render(<Page />);
    fireEvent.pointerMove(button('open'));
    wait(400);
    fireEvent.pointerDown(button('open'));
    expect(tip()).toBeNull();
    fireEvent.pointerMove(button('open'));
    wait(1000);
    expect(tip()).toBeNull();
    fireEvent.pointerLeave(button('open'));
    fireEvent.pointerMove(button('open'));
    wait(400);
    expect(tip()).toBe('Open a terminal');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(tip()).toBeNull();
  });

  it('goes with its element', () => {
    const { rerender } = render(<Page />);
    act(() => button('open').focus());
    expect(tip()).toBe('Open a terminal');
    rerender(<TipLayer />);
    expect(tip()).toBeNull();
  });
});

describe('placeTip', () => {
  const view = { width: 800, height: 600 };
  const size = { width: 100, height: 20 };
  it.each([
    [
      'above, centred, where there is room',
      { left: 350, top: 300, width: 100, bottom: 320 },
      { left: 350, top: 274, side: 'top' },
    ],
    [
      'below an element at the top edge',
      { left: 350, top: 4, width: 100, bottom: 24 },
      { left: 350, top: 30, side: 'bottom' },
    ],
    ['inside the left edge', { left: 0, top: 300, width: 20, bottom: 320 }, { left: 8, top: 274, side: 'top' }],
    ['inside the right edge', { left: 780, top: 300, width: 20, bottom: 320 }, { left: 692, top: 274, side: 'top' }],
  ])('%s', (_name, anchor, expected) => {
    expect(placeTip(anchor, size, view)).toEqual(expected);
  });
});
