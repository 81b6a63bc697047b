// The update flow on screen: the updates block of About, the confirmation before closing open
// work, the progress texts, the manual routes, the title bar's button and About's dot.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { setPreference as setLanguage } from '../../src/i18n/locale';
import { accountStore, applyAccountView, initialAccount } from '../../src/account/store';
import { currentNotices, dismissNotice } from '../../src/lib/notices';
import type { InstallProgress, UpdateCheck } from '../../src/lib/types';
import { pageState, resetPageState } from './pageState';
import { SettingsView } from '../../src/settings/SettingsView';
import { checkForUpdates, installUpdate, resetUpdateFlow, updateStore } from '../../src/update/store';
import { UpdateButton } from '../../src/update/UpdateButton';
import { UpdatesSection } from '../../src/update/UpdatesSection';
import { installHost, removeBridges, type FakeBridge, type FakeChannel } from './fakeBridge';

function answer(change: Partial<UpdateCheck> = {}): UpdateCheck {
  return {
    current: '0.2.0',
    latest: {
      version: '0.3.0',
      name: 'Pellmora 0.3.0',
      notes: 'Line one\r\nLine two\n',
      publishedAt: '2026-02-28T23:30:00Z',
    },
    available: true,
    checkedAt: Date.now(),
    installKind: 'auto',
    manualReason: null,
    ...change,
  };
}

let bridge: FakeBridge;
let progress: FakeChannel | null;
let finishInstall: { resolve: (value: null) => void; reject: (rejection: unknown) => void };

async function checked(change: Partial<UpdateCheck> = {}) {
  bridge.answer('app_check_update', () => answer(change));
  await act(() => checkForUpdates());
}

beforeEach(() => {
  Object.defineProperty(window, 'matchMedia', {
    configurable: true,
    value: () => ({ matches: false, addEventListener() {}, removeEventListener() {} }),
  });
  act(() => setLanguage('en'));
  bridge = installHost();
  progress = null;
  bridge.answer('app_install_update', (args) => {
    progress = args.onProgress as FakeChannel;
    return new Promise((resolve, reject) => {
      finishInstall = { resolve, reject };
    });
  });
  resetUpdateFlow();
  accountStore.set(initialAccount());
  resetPageState();
});
afterEach(() => {
  cleanup();
  removeBridges();
  for (const notice of currentNotices()) dismissNotice(notice.id);
});

const installCalls = () => bridge.calls.filter((call) => call.command === 'app_install_update').length;
const send = (message: InstallProgress) => act(() => progress!.onmessage(message));

describe('the updates block', () => {
  it('in a plain browser says so and cannot check', () => {
    removeBridges();
    render(<UpdatesSection />);
    expect(screen.getByText('Web preview without the app core')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Check for updates' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('Not checked for updates yet')).toBeTruthy();
  });

  it('shows an available release with its date and notes, and a check failure with its detail', async () => {
    render(<UpdatesSection />);
    expect(screen.getByText('Checked automatically at startup and every 6 hours')).toBeTruthy();
    await checked();
    expect(screen.getByText('Version 0.3.0 is available')).toBeTruthy();
    expect(screen.getByText('New version')).toBeTruthy();
    expect(screen.getByText('Last checked: just now')).toBeTruthy();
    expect(screen.getByText(/released 02\/28\/2026|released 03\/01\/2026/)).toBeTruthy();
    expect(screen.getByText("What's new")).toBeTruthy();
    expect(screen.getByLabelText('Changes in version 0.3.0').textContent).toBe('Line one\nLine two');

    bridge.answer('app_check_update', () =>
      Promise.reject({ kind: 'serviceUnavailable', message: 'the release service is unavailable: HTTP 503' }),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    await act(async () => {});
    expect(screen.getByText('Could not check for updates: the release service is unavailable right now')).toBeTruthy();
    expect(screen.getByText('the release service is unavailable: HTTP 503')).toBeTruthy();
    // Another kind gets the general text of its kind.
    bridge.answer('app_check_update', () =>
      Promise.reject({ kind: 'notSupported', message: 'updating from a plain http server is not supported yet' }),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    await act(async () => {});
    expect(
      screen.getByText('Could not check for updates: This feature is not supported on this computer yet.'),
    ).toBeTruthy();
  });

  it('installs at once without open work and shows each phase', async () => {
    render(<UpdatesSection />);
    await checked();
    fireEvent.click(screen.getByRole('button', { name: 'Update to 0.3.0' }));
    expect(installCalls()).toBe(1);
    expect(screen.getByText('Connecting to the server…')).toBeTruthy();
    await send({ stage: 'downloading', downloaded: 1536, total: 0 });
    // No usable total: the bare size and an indeterminate bar.
    expect(screen.getByText('1.5 KB')).toBeTruthy();
    expect(
      screen.getByRole('progressbar', { name: 'Downloading update 0.3.0' }).getAttribute('aria-valuenow'),
    ).toBeNull();
    await send({ stage: 'downloading', downloaded: 1024 * 1024, total: 4 * 1024 * 1024 });
    expect(screen.getByText('1.0 MB of 4.0 MB · 25%')).toBeTruthy();
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('25');
    await send({ stage: 'installing', downloaded: 0, total: null });
    expect(
      screen.getByText('Verifying the signature and running the installer — Pellmora restarts by itself.'),
    ).toBeTruthy();
    await act(async () => finishInstall.resolve(null));
    expect(screen.getByText('The new version of Pellmora opens in a moment.')).toBeTruthy();
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('100');
  });

  it('asks before closing terminals and transfers; cancelling sends nothing', async () => {
    resetPageState({
      terminals: [
        { key: 'a', alias: 'web', sessionId: 1 },
        { key: 'b', alias: 'db', sessionId: 2 },
      ],
      transfers: [{ state: 'running' }, { state: 'done' }] as never,
    });
    render(<UpdatesSection />);
    await checked();
    fireEvent.click(screen.getByRole('button', { name: 'Update to 0.3.0' }));
    expect(screen.getByText('Update Pellmora now?')).toBeTruthy();
    expect(screen.getByText('2 terminals close')).toBeTruthy();
    expect(screen.getByText('1 file transfer stops')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(installCalls()).toBe(0);
    fireEvent.click(screen.getByRole('button', { name: 'Update to 0.3.0' }));
    fireEvent.click(screen.getByRole('button', { name: 'Update and restart' }));
    expect(installCalls()).toBe(1);
  });

  it('shows a failed installation with Retry until the next good check', async () => {
    render(<UpdatesSection />);
    await checked();
    fireEvent.click(screen.getByRole('button', { name: 'Update to 0.3.0' }));
    await act(async () =>
      finishInstall.reject({ kind: 'updateSignature', message: 'the update signature is invalid: x' }),
    );
    expect(screen.getByRole('alert').textContent).toContain(
      'Could not install the update: the file signature did not match — nothing was installed',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(installCalls()).toBe(2);
    await act(async () =>
      finishInstall.reject({ kind: 'network', message: 'Download request failed with status: 404 Not Found' }),
    );
    await checked();
    expect(screen.getByRole('button', { name: 'Update to 0.3.0' })).toBeTruthy();
  });

  it('offers the downloads page of the server for a copy that cannot update itself', async () => {
    act(() =>
      applyAccountView(
        { signedIn: false, user: null, server: 'http://127.0.0.1:8443', deviceId: 'd', deviceName: 'pc' },
        true,
      ),
    );
    render(<UpdatesSection />);
    await checked({ installKind: 'manual', manualReason: 'unsupported' });
    expect(screen.getByText(/cannot update itself .* download version 0\.3\.0 from the downloads page/)).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Update to 0.3.0' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Open the downloads page' }));
    expect(bridge.calls.at(-1)).toEqual({
      command: 'app_open_url',
      args: { url: 'http://127.0.0.1:8443/desktop#download' },
    });
  });

  it('shows the pacman command without its prompt sign in what is copied', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    act(() =>
      applyAccountView(
        { signedIn: false, user: null, server: 'https://ternwick.example', deviceId: 'd', deviceName: 'pc' },
        true,
      ),
    );
    render(<UpdatesSection />);
    await checked({ installKind: 'manual', manualReason: 'pacman' });
    fireEvent.click(screen.getByRole('button', { name: 'Copy command' }));
    await act(async () => {});
    expect(writeText).toHaveBeenCalledWith(
      "curl -fLO 'https://ternwick.example/downloads/desktop/0.3.0/pellmora-linux-x64.pkg.tar.zst' && sudo pacman -U pellmora-linux-x64.pkg.tar.zst",
    );
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
  });

  it('reports a clipboard that refuses the pacman command as an error notice and never says Copied', async () => {
    const writeText = vi.fn(() => Promise.reject(new Error('denied')));
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    render(<UpdatesSection />);
    await checked({ installKind: 'manual', manualReason: 'pacman' });
    fireEvent.click(screen.getByRole('button', { name: 'Copy command' }));
    await act(async () => {});
    expect(writeText).toHaveBeenCalledTimes(1);
    expect(currentNotices().map((notice) => [notice.tone, notice.text])).toEqual([
      ['error', 'Could not copy the command'],
    ]);
    expect(screen.getByRole('button', { name: 'Copy command' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Copied' })).toBeNull();
  });
});

describe('the title bar button and About’s dot', () => {
  it('exist only with a known release and bring the updates block into view', async () => {
    render(
      <>
        <UpdateButton />
        <SettingsView />
      </>,
    );
    expect(screen.queryByRole('button', { name: /Update .* available/ })).toBeNull();
    expect(screen.queryByRole('img', { name: 'update available' })).toBeNull();
    await checked();
    expect(screen.getByRole('img', { name: 'update available' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Update 0.3.0 available' }));
    expect(pageState().settingsSection).toBe('about');
    expect(updateStore.get().reveal).toBe(1);
    expect(screen.getByText('Version 0.3.0 is available')).toBeTruthy();
  });

  it('says "Installing" while the download has no percentage, the percentage once it has one', async () => {
    render(<UpdateButton />);
    await checked();
    act(() => void installUpdate());
    await send({ stage: 'downloading', downloaded: 10, total: null });
    const button = screen.getByRole('button', { name: 'Installing update 0.3.0…' });
    expect(button.getAttribute('aria-disabled')).toBe('true');
    await send({ stage: 'downloading', downloaded: 50, total: 200 });
    expect(screen.getByRole('button', { name: 'Downloading update 0.3.0: 25%' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Downloading update 0.3.0: 25%' }));
    expect(updateStore.get().reveal).toBe(0);
  });
});
