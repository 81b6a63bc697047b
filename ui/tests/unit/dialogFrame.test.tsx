// The shared dialog frame: which ways of closing reach onClose while idle and while a call runs,
// for plain and alert dialogs, and what the box carries into the page.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { AlertDialog, Dialog } from 'radix-ui';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { DialogFrame } from '../../src/components/DialogFrame';
import { openOverlays } from '../../src/lib/overlays';

afterEach(cleanup);

function frame(alert: boolean, busy: boolean, onClose: () => void) {
  const Parts = alert ? AlertDialog : Dialog;
  return (
    <>
      <button type="button">outside</button>
      <DialogFrame
        alert={alert}
        busy={busy}
        onClose={onClose}
        className="extra"
        data-dialog="probe"
        aria-describedby={undefined}
      >
        <Parts.Title className="dialog-title">Probe</Parts.Title>
        <input aria-label="inside" />
      </DialogFrame>
    </>
  );
}

// Radix starts listening for outside presses on the tick after the dialog opens, and takes a
// left press as outside once its click has come.
async function pressOutside() {
  await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  const outside = screen.getByRole('button', { name: 'outside', hidden: true });
  await act(async () => {
    fireEvent.pointerDown(outside);
    fireEvent.click(outside);
  });
}

describe('DialogFrame', () => {
  it.each([
    // kind, busy, Escape closes, outside press closes
    ['dialog', false, true, true],
    ['dialog', true, false, false],
    ['alert', false, true, false],
    ['alert', true, false, false],
  ] as const)(
    'a %s with busy=%s: Escape closes %s, an outside press closes %s',
    async (kind, busy, escapeCloses, outsideCloses) => {
      const escape = vi.fn();
      render(frame(kind === 'alert', busy, escape));
      fireEvent.keyDown(screen.getByLabelText('inside'), { key: 'Escape' });
      expect(escape).toHaveBeenCalledTimes(escapeCloses ? 1 : 0);
      cleanup();

      const outside = vi.fn();
      render(frame(kind === 'alert', busy, outside));
      await pressOutside();
      expect(outside).toHaveBeenCalledTimes(outsideCloses ? 1 : 0);
    },
  );

  it.each([
    ['dialog', false],
    ['alertdialog', true],
  ] as const)(
    'puts the role %s, classes, data attributes and aria props on the box and counts it as open',
    (role, alert) => {
      const before = openOverlays.get();
      render(frame(alert, false, () => {}));
      const box = screen.getByRole(role, { name: 'Probe' });
      expect(box.className).toBe('dialog extra');
      expect(box.getAttribute('data-dialog')).toBe('probe');
      expect(box.hasAttribute('aria-describedby')).toBe(false);
      expect(document.querySelector('.dialog-backdrop')).toBeTruthy();
      expect(openOverlays.get()).toBe(before + 1);
    },
  );

  it('stays out of the page while closed', () => {
    render(
      <DialogFrame open={false} onClose={() => {}}>
        <Dialog.Title>Hidden</Dialog.Title>
      </DialogFrame>,
    );
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.querySelector('.dialog-backdrop')).toBeNull();
  });
});
