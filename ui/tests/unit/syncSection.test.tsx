// The Sync section against a fake core: what shows per status, set-up with the one showing of the
// recovery phrase (and the phrase taken off the clipboard again), unlocking, devices, and the
// vault's security dialogs.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { currentNotices, dismissNotice } from '../../src/lib/notices';
import { applySyncStatus, initialSync, syncStore } from '../../src/sync/store';
import type { OrgView, SyncDevice, SyncStatus } from '../../src/lib/types';
import { PHRASE_CLIPBOARD_MS } from '../../src/sync/SetupDialog';
import { SyncSection } from '../../src/sync/SyncSection';
import { installHost, removeBridges, type FakeBridge } from './fakeBridge';
import { org, resetOrgStores } from './orgFixtures';
import { resetSyncViews, status } from './syncFixtures';

const PHRASE = Array.from({ length: 24 }, (_, i) => `w${'abcdefghijklmnopqrstuvwx'[i]}ord`).join(' ');
const STRONG = 'violet tundra mosaic';

let bridge: FakeBridge;
let clipboard: string;

function noticeTexts(): string[] {
  return currentNotices().map((notice) => notice.text);
}

function commands(): string[] {
  return bridge.calls.map((call) => call.command);
}

const settle = () => act(async () => {});

function rejectWith(command: string, rejection: { kind: string; message: string }) {
  bridge.answer(command, () => {
    throw rejection;
  });
}

function showSection(view: SyncStatus | null) {
  if (view) applySyncStatus(view);
  return render(<SyncSection />);
}

function fill(label: string, value: string) {
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
}

function button(name: string) {
  return screen.getByRole('button', { name });
}

beforeEach(() => {
  resetSyncViews();
  bridge = installHost().answer('sync_devices', () => []);
  clipboard = '';
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: {
      readText: async () => clipboard,
      writeText: async (text: string) => {
        clipboard = text;
      },
    },
  });
});
afterEach(() => {
  cleanup();
  removeBridges();
  vi.useRealTimers();
  for (const notice of currentNotices()) dismissNotice(notice.id);
});

describe('sync section by status', () => {
  it('shows the load failure with Retry before any status, and the status once Retry loads it', async () => {
    syncStore.set({ ...initialSync(), loadError: { phrase: { key: 'errors.fallback' }, detail: 'boom' } });
    bridge.answer('sync_state', () => status({ status: 'noVault' }));
    showSection(null);
    expect(screen.getByText('The operation failed. boom')).toBeTruthy();
    fireEvent.click(button('Retry'));
    await settle();
    expect(screen.getByRole('heading', { name: 'Sync is not set up' })).toBeTruthy();
    expect(screen.getByText('How sync works')).toBeTruthy();
    expect(screen.queryByText('Devices')).toBeNull();
  });

  it.each([
    ['idle', { autoSwitch: true, passwordEnabled: true }],
    ['locked', { autoSwitch: false, passwordEnabled: false }],
  ] as const)('with a vault, %s: switch, devices and security as the status allows', async (name, expected) => {
    showSection(status({ status: name, lastSyncAt: Date.now() - 120_000 }));
    await settle();
    expect(screen.queryByText('How sync works')).toBeNull();
    expect(screen.queryByRole('switch') !== null).toBe(expected.autoSwitch);
    expect(screen.getByRole('list', { name: 'Account devices' })).toBeTruthy();
    for (const label of ['Change password', 'Lock'])
      expect((button(label) as HTMLButtonElement).disabled).toBe(!expected.passwordEnabled);
    expect((button('Delete…') as HTMLButtonElement).disabled).toBe(false);
  });

  it('says when the last run was and that automatic sync is off, and shows a failed run inline', async () => {
    showSection(
      status({
        status: 'error',
        lastSyncAt: null,
        autoSync: false,
        lastError: { kind: 'revoked', message: 'device revoked' },
      }),
    );
    await settle();
    expect(screen.getByText('Last successful sync: never · automatic sync is off')).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toContain('device revoked');
    expect(button('Retry')).toBeTruthy();
  });

  it('shows a failed Retry under the button and reloads the status', async () => {
    rejectWith('sync_now', { kind: 'network', message: 'connection refused' });
    bridge.answer('sync_state', () => status({ status: 'offline' }));
    showSection(status({ status: 'offline' }));
    fireEvent.click(button('Retry'));
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('connection refused');
    expect(commands()).toContain('sync_state');
  });

  it('draws the run progress while syncing', () => {
    showSection(status({ status: 'syncing' }));
    act(() => syncStore.set({ ...syncStore.get(), progress: { stage: 'push', done: 1, total: 2 } }));
    const bar = screen.getByRole('progressbar', { name: 'Sync progress' });
    expect(bar.getAttribute('aria-valuenow')).toBe('83');
    expect(screen.getByText('Sending: 1 of 2')).toBeTruthy();
  });
});

describe('set-up', () => {
  function answerSetup() {
    bridge.answer('sync_setup', () => ({ state: status({ status: 'syncing' }), recoveryPhrase: PHRASE }));
  }

  async function submitSetup() {
    showSection(status({ status: 'noVault' }));
    fireEvent.click(button('Set up sync'));
    fill('Sync password', STRONG);
    fill('Repeat password', STRONG);
    fireEvent.click(button('Create vault'));
    await settle();
  }

  async function reachPhrase() {
    answerSetup();
    await submitSetup();
  }

  it('asks for a stronger password only after the first submit, and sends nothing until it is', async () => {
    answerSetup();
    showSection(status({ status: 'noVault' }));
    fireEvent.click(button('Set up sync'));
    expect(document.querySelector<HTMLInputElement>('input[autocomplete="username"]')?.value).toBe('Ternwick sync');
    fill('Sync password', 'abc');
    expect(screen.queryByText('The password is too simple — make it longer or add words.')).toBeNull();
    const create = button('Create vault') as HTMLButtonElement;
    expect(create.disabled).toBe(false);
    create.focus();
    fireEvent.click(create);
    expect(screen.getByText('The password is too simple — make it longer or add words.')).toBeTruthy();
    // The button never hides why: it stays pressable and takes the user to the field at fault.
    expect(create.disabled).toBe(false);
    expect(document.activeElement).toBe(screen.getByLabelText('Sync password'));
    fill('Sync password', STRONG);
    // An empty repeat field is a mismatch too, once the user tried.
    expect(screen.getByText("Passwords don't match.")).toBeTruthy();
    create.focus();
    fireEvent.click(create);
    expect(document.activeElement).toBe(screen.getByLabelText('Repeat password'));
    fill('Repeat password', `${STRONG}x`);
    expect(screen.getByText("Passwords don't match.")).toBeTruthy();
    fill('Repeat password', STRONG);
    expect(screen.queryByText("Passwords don't match.")).toBeNull();
    expect(commands()).not.toContain('sync_setup');
  });

  it('keeps a failed set-up inline on the password step', async () => {
    rejectWith('sync_setup', { kind: 'serviceUnavailable', message: 'HTTP 500' });
    bridge.answer('sync_state', () => status({ status: 'noVault' }));
    await submitSetup();
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('alert').textContent).toContain('HTTP 500');
    expect(within(dialog).getByLabelText('Sync password')).toBeTruthy();
    expect(within(dialog).queryByText('Recovery phrase')).toBeNull();
  });

  it('shows the phrase through its own status change and closes only through Done with the box ticked', async () => {
    await reachPhrase();
    expect(bridge.calls.find((call) => call.command === 'sync_setup')?.args).toEqual({ password: STRONG });
    // The set-up's own status left "noVault": the banner changed, the phrase stays.
    expect(screen.getByRole('heading', { name: 'Syncing…', hidden: true })).toBeTruthy();
    act(() => applySyncStatus(status({ status: 'idle', lastSyncAt: Date.now() })));
    const dialog = screen.getByRole('dialog');
    expect(
      within(dialog)
        .getAllByRole('listitem')
        .map((item) => item.textContent?.split(' ').pop()),
    ).toEqual(PHRASE.split(' '));
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.getByRole('dialog')).toBeTruthy();
    const done = within(dialog).getByRole('button', { name: 'Done' }) as HTMLButtonElement;
    expect(done.disabled).toBe(true);
    fireEvent.click(within(dialog).getByLabelText('I have saved the recovery phrase in a safe place'));
    fireEvent.click(done);
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(noticeTexts()).toContain('Sync is on');
    expect(document.body.textContent).not.toContain(PHRASE.split(' ')[5]);
  });

  it.each([
    ['at Done', 'done'],
    [`${PHRASE_CLIPBOARD_MS / 1000} s after the copy`, 'timer'],
    ['never when something else was copied meanwhile', 'other'],
  ] as const)('takes the copied phrase off the clipboard %s', async (_name, how) => {
    await reachPhrase();
    vi.useFakeTimers();
    fireEvent.click(button('Copy phrase'));
    await act(async () => {});
    expect(clipboard).toBe(PHRASE);
    expect(screen.getByText('Paste it into a password manager and clear the clipboard.')).toBeTruthy();
    if (how === 'other') clipboard = 'ssh deploy@example.com';
    if (how === 'done') {
      fireEvent.click(screen.getByLabelText('I have saved the recovery phrase in a safe place'));
      fireEvent.click(button('Done'));
      await act(async () => {});
    } else {
      await act(async () => vi.advanceTimersByTime(PHRASE_CLIPBOARD_MS - 1));
      expect(clipboard).not.toBe('');
      await act(async () => vi.advanceTimersByTime(1));
    }
    expect(clipboard).toBe(how === 'other' ? 'ssh deploy@example.com' : '');
  });
});

describe('unlock', () => {
  it('unlocks with a phrase pasted as a numbered list, sending the plain words', async () => {
    bridge.answer('sync_unlock', () => status({ status: 'syncing' }));
    showSection(status({ status: 'locked' }));
    fireEvent.click(screen.getByRole('radio', { name: 'Recovery phrase' }));
    const field = screen.getByPlaceholderText('24 words separated by spaces');
    const words = PHRASE.split(' ');
    fireEvent.change(field, {
      target: {
        value: words
          .slice(1)
          .map((word, i) => `${i + 1}) ${word}`)
          .join('\n'),
      },
    });
    expect(screen.getByText('Words: 23 of 24')).toBeTruthy();
    expect((button('Unlock with phrase') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, {
      target: { value: words.map((word, i) => `${i + 1}. ${word.toUpperCase()}`).join('\n') },
    });
    expect(screen.getByText('Words: 24 of 24')).toBeTruthy();
    fireEvent.click(button('Unlock with phrase'));
    fireEvent.click(button('Unlock with phrase'));
    await settle();
    expect(bridge.calls.filter((call) => call.command === 'sync_unlock').map((call) => call.args)).toEqual([
      { recoveryPhrase: PHRASE },
    ]);
    expect(screen.queryByPlaceholderText('24 words separated by spaces')).toBeNull();
  });

  it('keeps a wrong password inline and clears it when the choice changes', async () => {
    rejectWith('sync_unlock', { kind: 'wrongPassword', message: 'the password does not open the vault' });
    bridge.answer('sync_state', () => status({ status: 'locked' }));
    showSection(status({ status: 'locked' }));
    const unlock = button('Unlock') as HTMLButtonElement;
    expect(unlock.disabled).toBe(true);
    fill('Sync password', 'wrong one');
    fireEvent.click(unlock);
    await settle();
    expect(screen.getByText('This is not the sync password.').className).toBe('error-line');
    expect(screen.getByLabelText('Sync password').getAttribute('aria-invalid')).toBe('true');
    expect(document.body.textContent).not.toContain('does not open the vault');
    fireEvent.click(screen.getByRole('radio', { name: 'Recovery phrase' }));
    expect(screen.queryByText('This is not the sync password.')).toBeNull();
    expect(document.querySelector('.unlock-form [aria-invalid="true"]')).toBeNull();
  });
});

describe('devices', () => {
  const device = (change: Partial<SyncDevice>): SyncDevice => ({
    deviceId: 'd',
    name: 'd',
    platform: 'linux',
    appVersion: '1.0.0',
    lastSeenAt: 0,
    lastSyncAt: null,
    current: false,
    revoked: false,
    ...change,
  });
  const list = [
    device({ deviceId: 'old', name: 'Old laptop', platform: 'Windows', lastSeenAt: 100, revoked: true }),
    device({ deviceId: 'mac', name: 'Studio', platform: 'MACOS', lastSeenAt: 200 }),
    device({ deviceId: 'me', name: 'This PC', lastSeenAt: 50, lastSyncAt: Date.now() }),
    device({ deviceId: 'tab', name: 'Tablet', platform: 'haiku', lastSeenAt: 0, lastSyncAt: 300 }),
  ].map((entry) => (entry.deviceId === 'me' ? { ...entry, current: true } : entry));

  it('lists this computer first, then connected ones by last seen, revoked last, and revokes after asking', async () => {
    bridge.answer('sync_devices', () => list);
    let failNext = true;
    bridge.answer('sync_device_revoke', (args) => {
      if (failNext) {
        failNext = false;
        throw { kind: 'network', message: 'connection refused' };
      }
      return list.map((entry) => (entry.deviceId === args.deviceId ? { ...entry, revoked: true } : entry));
    });
    showSection(status({ status: 'idle' }));
    await settle();
    const rows = within(screen.getByRole('list', { name: 'Account devices' })).getAllByRole('listitem');
    expect(rows.map((row) => row.querySelector('.device-name span')?.textContent)).toEqual([
      'This PC',
      'Tablet',
      'Studio',
      'Old laptop',
    ]);
    expect(rows[0].textContent).toContain('This computer');
    expect(rows[1].textContent).toContain('haiku · v1.0.0 · synced ');
    expect(rows[2].textContent).toContain('macOS · v1.0.0 · synced never');
    expect(rows[3].textContent).toContain('Revoked');
    expect(rows.map((row) => within(row).queryByRole('button', { name: 'Revoke' }) !== null)).toEqual([
      false,
      true,
      true,
      false,
    ]);

    fireEvent.click(within(rows[2]).getByRole('button', { name: 'Revoke' }));
    const dialog = screen.getByRole('dialog', { name: 'Revoke “Studio”?' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Revoke' }));
    await settle();
    expect(within(dialog).getByRole('alert').textContent).toContain('connection refused');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Revoke' }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(noticeTexts()).toContain('Device “Studio” revoked');
    expect(bridge.calls.filter((call) => call.command === 'sync_device_revoke').map((call) => call.args)).toEqual([
      { deviceId: 'mac' },
      { deviceId: 'mac' },
    ]);
    const after = within(screen.getByRole('list', { name: 'Account devices' })).getAllByRole('listitem');
    expect(after.map((row) => row.querySelector('.device-name span')?.textContent)).toEqual([
      'This PC',
      'Tablet',
      'Studio',
      'Old laptop',
    ]);
    expect(after[2].textContent).toContain('Revoked');
  });

  it("says this computer's last sync as the status does, whatever the service kept for it", async () => {
    const now = Date.now();
    bridge.answer('sync_devices', () => [
      device({ deviceId: 'me', name: 'This PC', current: true, lastSeenAt: now, lastSyncAt: null }),
      device({ deviceId: 'mac', name: 'Studio', lastSeenAt: now - 1, lastSyncAt: null }),
    ]);
    showSection(status({ status: 'idle', lastSyncAt: now }));
    await settle();
    const rows = within(screen.getByRole('list', { name: 'Account devices' })).getAllByRole('listitem');
    expect(rows[0].querySelector('.hint')?.textContent).toBe('Linux · v1.0.0 · synced just now');
    expect(rows[1].querySelector('.hint')?.textContent).toBe('Linux · v1.0.0 · synced never');
    expect(document.querySelector('.sync-banner')?.textContent).toContain('just now');
  });

  it('loads again after every successful run', async () => {
    showSection(status({ status: 'idle', lastSyncAt: 1 }));
    await settle();
    act(() => applySyncStatus(status({ status: 'idle', lastSyncAt: 2 })));
    await settle();
    expect(commands().filter((command) => command === 'sync_devices')).toHaveLength(2);
  });
});

describe('vault security', () => {
  it('deletes the vault once the word is typed, in any case and with blanks around it', async () => {
    bridge.answer('sync_reset_vault', () => status({ status: 'noVault' }));
    bridge.answer('org_list', () => []);
    showSection(status({ status: 'idle' }));
    fireEvent.click(button('Delete…'));
    await settle();
    const dialog = screen.getByRole('dialog', { name: 'Delete the sync vault?' });
    const confirm = within(dialog).getByRole('button', { name: 'Delete vault' }) as HTMLButtonElement;
    fireEvent.change(within(dialog).getByLabelText('To confirm, type DELETE'), { target: { value: 'delet' } });
    // A wrong word deletes nothing: the field says what it needs and takes the focus.
    fireEvent.click(confirm);
    await settle();
    expect(commands()).not.toContain('sync_reset_vault');
    expect(within(dialog).getByText('Type DELETE to confirm.')).toBeTruthy();
    expect(document.activeElement).toBe(within(dialog).getByLabelText('To confirm, type DELETE'));
    fireEvent.change(within(dialog).getByLabelText('To confirm, type DELETE'), { target: { value: ' delete ' } });
    fireEvent.click(confirm);
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(noticeTexts()).toContain('Vault deleted. Local files are unchanged.');
    expect(screen.getByRole('heading', { name: 'Sync is not set up' })).toBeTruthy();
  });

  it('changes the password only for a strong new one that differs and is repeated', async () => {
    bridge.answer('sync_change_password', () => status());
    showSection(status({ status: 'idle' }));
    fireEvent.click(button('Change password'));
    const dialog = screen.getByRole('dialog', { name: 'Change sync password' });
    const change = within(dialog).getByRole('button', { name: 'Change password' }) as HTMLButtonElement;
    fill('Current password', STRONG);
    fill('New password', STRONG);
    fill('Repeat new password', STRONG);
    expect(within(dialog).getByText('The new password is the same as the current one.')).toBeTruthy();
    fireEvent.click(change);
    expect(document.activeElement).toBe(within(dialog).getByLabelText('New password'));
    fill('New password', 'abcdefgh1');
    fill('Repeat new password', 'abcdefgh1');
    fireEvent.click(change);
    expect(within(dialog).getByText('The password is too simple — make it longer or add words.')).toBeTruthy();
    expect(commands()).not.toContain('sync_change_password');
    fill('New password', 'amber quartz lantern');
    fill('Repeat new password', 'amber quartz lantern');
    fireEvent.click(change);
    await settle();
    expect(bridge.calls.find((call) => call.command === 'sync_change_password')?.args).toEqual({
      current: STRONG,
      next: 'amber quartz lantern',
    });
    expect(noticeTexts()).toContain('Sync password changed. Use the new password on your other devices.');
  });

  it('locks with a notice, and reports a failed lock as an error notice', async () => {
    let fail = true;
    bridge.answer('sync_lock', () => {
      if (fail) throw { kind: 'other', message: 'keychain unavailable' };
      return status({ status: 'locked' });
    });
    bridge.answer('sync_state', () => status({ status: 'idle' }));
    showSection(status({ status: 'idle' }));
    fireEvent.click(button('Lock'));
    await settle();
    expect(currentNotices().some((notice) => notice.tone === 'error' && notice.detail === 'keychain unavailable')).toBe(
      true,
    );
    fail = false;
    fireEvent.click(button('Lock'));
    await settle();
    expect(noticeTexts()).toContain('Vault locked on this computer');
    expect(screen.getByRole('heading', { name: 'Vault is locked' })).toBeTruthy();
  });
});

describe('organisation vaults in the delete dialog', () => {
  beforeEach(() => resetOrgStores());

  async function openDelete() {
    showSection(status({ status: 'idle' }));
    fireEvent.click(button('Delete…'));
    const dialog = screen.getByRole('dialog', { name: 'Delete the sync vault?' });
    const typeWord = (word: string) =>
      fireEvent.change(within(dialog).getByLabelText('To confirm, type DELETE'), { target: { value: word } });
    return {
      dialog,
      typeWord,
      confirm: () => within(dialog).getByRole('button', { name: 'Delete vault' }) as HTMLButtonElement,
    };
  }

  it('keeps Delete vault disabled with the word typed until the organisations are read, then warns', async () => {
    let answer!: (orgs: OrgView[]) => void;
    bridge.answer('org_list', () => new Promise<OrgView[]>((resolve) => (answer = resolve)));
    const { dialog, typeWord, confirm } = await openDelete();
    typeWord('DELETE');
    expect(confirm().disabled).toBe(true);
    expect(within(dialog).queryByRole('alert')).toBeNull();
    answer([
      org('Acme', { keyHolders: 1 }),
      org('Beta', { unlocked: false }),
      org('Gamma', { joined: false, unlocked: false }),
    ]);
    await settle();
    expect(confirm().disabled).toBe(false);
    const paragraphs = within(within(dialog).getByRole('alert'))
      .getAllByText(/./)
      .map((line) => line.textContent);
    expect(paragraphs).toEqual([
      "You are the only one holding the vault key of “Acme”. After the deletion nobody can open it: the organization's shared keys are lost and the vault has to be recreated. Grant access to another member in Organizations first.",
      'This account loses access to organization vaults (“Acme”, “Beta”): the key is deleted together with the personal vault. After the new setup an editor has to verify your new fingerprint and grant access again.',
    ]);
  });

  it("says a failed read in the warning's place, and then the typed word decides", async () => {
    bridge.answer('org_list', () => {
      throw { kind: 'http', message: 'HTTP 500', status: 500, code: null };
    });
    const { dialog, typeWord, confirm } = await openDelete();
    await settle();
    expect(within(dialog).getByRole('alert').textContent).toMatch(/^Could not load organizations: .*HTTP 500$/);
    fireEvent.click(confirm());
    await settle();
    expect(commands()).not.toContain('sync_reset_vault');
    typeWord('delete');
    expect(confirm().disabled).toBe(false);
  });

  it('shows no warning when no organisation vault is affected, and reads again on every opening', async () => {
    bridge.answer('org_list', () => [
      org('Gamma', { joined: false, unlocked: false }),
      org('Delta', { exists: false }),
    ]);
    const { dialog } = await openDelete();
    await settle();
    expect(within(dialog).queryByRole('alert')).toBeNull();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    fireEvent.click(button('Delete…'));
    await settle();
    expect(commands().filter((command) => command === 'org_list')).toHaveLength(2);
  });
});
