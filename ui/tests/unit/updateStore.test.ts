// The update flow's store against a fake core: checks and their outcomes, the schedule under
// fake timers, the server change, installation progress and the manual routes.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { applyAccountView, initialAccount, accountStore, DEFAULT_SERVER } from '../../src/account/store';
import type { AccountView, InstallProgress, UpdateCheck } from '../../src/lib/types';
import {
  checkForUpdates,
  displayedStatus,
  downloadPage,
  downloadPercent,
  installUpdate,
  pacmanCommand,
  resetUpdateFlow,
  startUpdateSchedule,
  updateStore,
} from '../../src/update/store';
import { installHost, removeBridges, type FakeBridge, type FakeChannel } from './fakeBridge';

function answer(change: Partial<UpdateCheck> = {}): UpdateCheck {
  return {
    current: '0.2.0',
    latest: { version: '0.3.0', name: 'Pellmora 0.3.0', notes: '', publishedAt: null },
    available: true,
    checkedAt: 1_700_000_000_000,
    installKind: 'auto',
    manualReason: null,
    ...change,
  };
}

function accountAt(server: string): AccountView {
  return { signedIn: false, user: null, server, deviceId: 'd', deviceName: 'pc' };
}

// A core whose answers the test settles by hand.
function pending<T>() {
  let resolve!: (value: T) => void;
  let reject!: (rejection: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

let bridge: FakeBridge;
const checkCalls = () => bridge.calls.filter((call) => call.command === 'app_check_update').length;

beforeEach(() => {
  bridge = installHost();
  resetUpdateFlow();
  accountStore.set(initialAccount());
});

afterEach(() => {
  vi.useRealTimers();
  removeBridges();
});

describe('checking', () => {
  it('gives each answer its outcome and keeps the last one while checking again', async () => {
    const cases: [Partial<UpdateCheck>, string][] = [
      [{}, 'available'],
      [{ available: false }, 'upToDate'],
      [{ latest: null, available: false }, 'noRelease'],
    ];
    for (const [change, status] of cases) {
      bridge.answer('app_check_update', () => answer(change));
      await checkForUpdates();
      expect(updateStore.get().status).toBe(status);
    }
    const next = pending<UpdateCheck>();
    bridge.answer('app_check_update', () => next.promise);
    const running = checkForUpdates();
    expect(updateStore.get().status).toBe('checking');
    expect(displayedStatus(updateStore.get())).toBe('noRelease');
    next.resolve(answer());
    await running;
    expect(updateStore.get().lastCheckedAt).toBe(1_700_000_000_000);
  });

  it('turns a running automatic check manual instead of sending a second one', async () => {
    const first = pending<UpdateCheck>();
    bridge.answer('app_check_update', () => first.promise);
    const automatic = checkForUpdates();
    const manual = checkForUpdates({ manual: true });
    expect(checkCalls()).toBe(1);
    first.reject({ kind: 'network', message: 'connection refused' });
    await Promise.all([automatic, manual]);
    expect(updateStore.get().status).toBe('error');
    expect(updateStore.get().error).toEqual({ kind: 'network', message: 'connection refused' });
  });

  it('keeps a known update through a failed automatic check, not through a manual one', async () => {
    bridge.answer('app_check_update', () => answer());
    await checkForUpdates();
    bridge.answer('app_check_update', () => Promise.reject({ kind: 'timeout', message: 'late' }));
    await checkForUpdates();
    expect(updateStore.get().status).toBe('available');
    expect(updateStore.get().error).toBeNull();
    await checkForUpdates({ manual: true });
    expect(updateStore.get().status).toBe('error');
    // A rejection without a record is "other" with its own text.
    bridge.answer('app_check_update', () => Promise.reject(new Error('bridge gone')));
    await checkForUpdates({ manual: true });
    expect(updateStore.get().error).toEqual({ kind: 'other', message: 'bridge gone' });
  });
});

describe('schedule', () => {
  it('checks 5 s after the first start, then every 6 hours, until the last starter stops', async () => {
    vi.useFakeTimers();
    bridge.answer('app_check_update', () => answer());
    const stopFirst = startUpdateSchedule();
    const stopSecond = startUpdateSchedule();
    await vi.advanceTimersByTimeAsync(4999);
    expect(checkCalls()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(checkCalls()).toBe(1);
    await vi.advanceTimersByTimeAsync(21_600_000);
    expect(checkCalls()).toBe(2);
    stopFirst();
    stopFirst();
    await vi.advanceTimersByTimeAsync(21_600_000);
    expect(checkCalls()).toBe(3);
    stopSecond();
    await vi.advanceTimersByTimeAsync(3 * 21_600_000);
    expect(checkCalls()).toBe(3);
  });

  it('does nothing in a plain browser', async () => {
    vi.useFakeTimers();
    removeBridges();
    const stop = startUpdateSchedule();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(bridge.calls).toEqual([]);
    stop();
  });

  it('starts over on another server and checks it at once once the first check has run', async () => {
    vi.useFakeTimers();
    bridge.answer('app_check_update', () => answer());
    applyAccountView(accountAt('https://one.example'), true);
    const stop = startUpdateSchedule();
    // Before the start delay has passed, a new server only empties the block.
    applyAccountView(accountAt('https://two.example'), true);
    expect(checkCalls()).toBe(0);
    await vi.advanceTimersByTimeAsync(5000);
    expect(updateStore.get().status).toBe('available');

    const stale = pending<UpdateCheck>();
    bridge.answer('app_check_update', () => stale.promise);
    void checkForUpdates({ manual: true });
    bridge.answer('app_check_update', () => answer({ latest: null, available: false }));
    applyAccountView(accountAt('https://three.example'), true);
    expect(checkCalls()).toBe(3);
    await vi.advanceTimersByTimeAsync(0);
    stale.resolve(answer());
    await vi.advanceTimersByTimeAsync(0);
    // The old server's answer came last and was dropped.
    expect(updateStore.get().status).toBe('noRelease');
    stop();
  });
});

describe('installing', () => {
  async function withRelease() {
    bridge.answer('app_check_update', () => answer());
    await checkForUpdates();
  }
  // An installation whose progress channel and answer the test controls.
  function coreInstall() {
    const done = pending<null>();
    let channel: FakeChannel | null = null;
    bridge.answer('app_install_update', (args) => {
      channel = args.onProgress as FakeChannel;
      return done.promise;
    });
    const send = (message: InstallProgress) => channel!.onmessage(message);
    return { done, send };
  }

  it('follows the progress messages and ends restarting', async () => {
    await withRelease();
    const core = coreInstall();
    const installing = installUpdate();
    expect(installUpdate()).toBe(installing);
    const steps: [InstallProgress, unknown, number | null][] = [
      [
        { stage: 'downloading', downloaded: 0, total: null },
        { phase: 'downloading', downloaded: 0, total: null },
        null,
      ],
      [
        { stage: 'downloading', downloaded: 512, total: 0 },
        { phase: 'downloading', downloaded: 512, total: null },
        null,
      ],
      [
        { stage: 'downloading', downloaded: 999, total: 1000 },
        { phase: 'downloading', downloaded: 999, total: 1000 },
        99,
      ],
      [{ stage: 'installing', downloaded: 0, total: null }, { phase: 'installing' }, null],
      [{ stage: 'downloading', downloaded: 1000, total: 1000 }, { phase: 'installing' }, null],
    ];
    for (const [message, install, percent] of steps) {
      core.send(message);
      expect(updateStore.get().install).toEqual(install);
      expect(downloadPercent(updateStore.get().install)).toBe(percent);
    }
    core.done.resolve(null);
    await installing;
    expect(updateStore.get().install).toEqual({ phase: 'restarting' });
    // A busy installation holds back automatic checks.
    await checkForUpdates();
    expect(checkCalls()).toBe(1);
  });

  it('fails with the error record and goes back to idle after the next good check', async () => {
    await withRelease();
    const core = coreInstall();
    const installing = installUpdate();
    core.done.reject({ kind: 'updateSignature', message: 'the update signature is invalid: x' });
    await installing;
    expect(updateStore.get().install).toEqual({
      phase: 'failed',
      error: { kind: 'updateSignature', message: 'the update signature is invalid: x' },
    });
    await checkForUpdates();
    expect(updateStore.get().install).toEqual({ phase: 'idle' });
  });

  it('does nothing without an available release', async () => {
    bridge.answer('app_check_update', () => answer({ available: false }));
    await checkForUpdates();
    await installUpdate();
    expect(bridge.calls.some((call) => call.command === 'app_install_update')).toBe(false);
  });
});

describe('manual routes', () => {
  it('puts the download in front of pacman only for plain hosts and versions', () => {
    const bare = 'sudo pacman -U pellmora-linux-x64.pkg.tar.zst';
    const cases: [string, string, string][] = [
      [
        'https://ternwick.example:8443',
        '0.3.0',
        `curl -fLO 'https://ternwick.example:8443/downloads/desktop/0.3.0/pellmora-linux-x64.pkg.tar.zst' && ${bare}`,
      ],
      ['https://$(reboot).example', '0.3.0', bare],
      ["https://it's.example", '0.3.0', bare],
      ['https://[::1]:8443', '0.3.0', bare],
      ['ftp://files.example', '0.3.0', bare],
      ['not a url', '0.3.0', bare],
      ['https://ternwick.example', "0.3.0'; rm -rf ~", bare],
      ['https://ternwick.example', 'v'.repeat(65), bare],
    ];
    for (const [server, version, command] of cases) expect(pacmanCommand(server, version), server).toBe(command);
  });

  it('opens the downloads page of the server, else of the built-in service', () => {
    expect(downloadPage('http://127.0.0.1:8080')).toBe('http://127.0.0.1:8080/desktop#download');
    expect(downloadPage('not a url')).toBe(`${DEFAULT_SERVER}/desktop#download`);
  });
});
