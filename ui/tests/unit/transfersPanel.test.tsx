// The transfers panel over a fake bridge whose transfer_start answer the test holds back: a job
// shown running by its first progress event can be cancelled before the core names its id.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { TransfersPanel } from '../../src/files/FilesView';
import { startTransfer } from '../../src/files/transfers';
import { setPreference as setLanguage } from '../../src/i18n/locale';
import { pageState, resetPageState } from './pageState';
import { installHost, removeBridges, type FakeBridge, type FakeChannel } from './fakeBridge';

interface HeldStart {
  channel: FakeChannel;
  resolve: (id: number) => void;
  reject: (error: unknown) => void;
}

let bridge: FakeBridge;
let held: HeldStart[];

beforeEach(() => {
  vi.useFakeTimers();
  setLanguage('en');
  resetPageState();
  held = [];
  bridge = installHost().answer(
    'transfer_start',
    (args) =>
      new Promise((resolve, reject) => {
        held.push({ channel: args.onEvent as FakeChannel, resolve, reject });
      }),
  );
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  removeBridges();
});

const cancels = () => bridge.calls.filter((call) => call.command === 'transfer_cancel');

function startRunningJob(): { start: HeldStart; result: Promise<string[] | null> } {
  render(<TransfersPanel />);
  let result!: Promise<string[] | null>;
  act(() => {
    result = startTransfer({
      from: { kind: 'local' },
      to: { kind: 'sftp', alias: 'box', sessionId: 0 },
      sources: ['/home/me/big.iso'],
      destDir: '/srv',
      mode: 'copy',
    });
  });
  const start = held[0];
  act(() => start.channel.onmessage({ type: 'progress', doneBytes: 10, doneFiles: 0, current: 'big.iso' }));
  expect(pageState().transfers[0]).toMatchObject({ state: 'running', id: null });
  return { start, result };
}

const clickCancel = () => fireEvent.click(screen.getByRole('button', { name: 'Cancel transfer' }));

describe('cancel before the id is known', () => {
  it('is remembered and sent once with the id when the answer comes', async () => {
    const { start, result } = startRunningJob();
    clickCancel();
    clickCancel();
    expect(cancels()).toEqual([]);

    await act(async () => {
      start.resolve(7);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(cancels()).toEqual([{ command: 'transfer_cancel', args: { id: 7 } }]);

    // The core then ends the job as cancelled.
    act(() => start.channel.onmessage({ type: 'failed', error: { kind: 'cancelled', message: 'cancelled' } }));
    await expect(result).resolves.toBeNull();
    expect(pageState().transfers[0].state).toBe('cancelled');
    expect(cancels()).toHaveLength(1);
  });

  it.each<[string, (start: HeldStart) => void]>([
    ['the job ended before the answer', (start) => start.channel.onmessage({ type: 'done', created: [], skipped: 0 })],
    ['the start was refused', (start) => start.reject({ kind: 'notConnected', message: 'session 0 is gone' })],
  ])('is dropped when %s', async (_, end) => {
    const { start, result } = startRunningJob();
    clickCancel();
    await act(async () => {
      end(start);
      await result;
      start.resolve(7);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(cancels()).toEqual([]);
  });
});
