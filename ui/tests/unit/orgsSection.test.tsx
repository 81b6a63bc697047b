// The Organizations section against a fake core: when it loads, what the personal vault's status
// puts above the list, each stage's card with its one action, the members waiting for access and
// the grant after comparing fingerprints, the changed-key and recreate dialogs.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { Tooltip } from 'radix-ui';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { applyAccountView } from '../../src/account/store';
import { currentNotices, dismissNotice } from '../../src/lib/notices';
import { orgStore } from '../../src/sync/orgs';
import { applySyncStatus } from '../../src/sync/store';
import type { OrgView, SyncStatus } from '../../src/lib/types';
import { pageState } from './pageState';
import { OrgsSection } from '../../src/orgs/OrgsSection';
import { installHost, removeBridges, type FakeBridge } from './fakeBridge';
import { held, member, org, orgKey, resetOrgStores, signedIn, signedOut } from './orgFixtures';
import { resetSyncViews, status } from './syncFixtures';

const FINGERPRINT = 'SHA256:own-identity-key';

let bridge: FakeBridge;
let clipboard: { writeText: (text: string) => Promise<void> };
let copied: string[];

const settle = () => act(async () => {});

function commands(name: string) {
  return bridge.calls.filter((call) => call.command === name);
}

function noticeTexts(): string[] {
  return currentNotices().map((notice) => notice.text);
}

function button(name: string, scope: HTMLElement = document.body) {
  return within(scope).getByRole('button', { name }) as HTMLButtonElement;
}

function card(name: string) {
  return screen.getByRole('listitem', { name });
}

async function showSection(orgs: OrgView[] | null, vault: Partial<SyncStatus> = {}) {
  act(() => {
    applyAccountView(signedIn(), true);
    applySyncStatus(status({ identityFingerprint: FINGERPRINT, ...vault }));
  });
  if (orgs) bridge.answer('org_list', () => orgs);
  render(
    <Tooltip.Provider>
      <OrgsSection />
    </Tooltip.Provider>,
  );
  await settle();
}

beforeEach(() => {
  resetSyncViews();
  resetOrgStores();
  bridge = installHost().answer('org_keys', () => []);
  copied = [];
  clipboard = {
    writeText: async (text: string) => {
      copied.push(text);
    },
  };
  Object.defineProperty(navigator, 'clipboard', { configurable: true, get: () => clipboard });
});
afterEach(() => {
  cleanup();
  removeBridges();
  for (const notice of currentNotices()) dismissNotice(notice.id);
});

describe('when the section loads', () => {
  it('signed out shows the sign-in card, calls nothing and opens the Account section', async () => {
    act(() => applyAccountView(signedOut(), true));
    render(<OrgsSection />);
    await settle();
    expect(screen.getByText('Sign in to see your organizations and their shared keys.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Refresh' })).toBeNull();
    fireEvent.click(button('Sign in'));
    expect(pageState().settingsSection).toBe('account');
    expect(commands('org_list')).toEqual([]);
  });

  it('loads on mount, on sign-in and when the personal vault enters or leaves noVault or locked', async () => {
    await showSection([]);
    const loads = () => commands('org_list').length;
    expect(loads()).toBe(1);
    const steps: [SyncStatus['status'], number][] = [
      ['syncing', 1],
      ['idle', 1],
      ['locked', 2],
      ['noVault', 3],
      ['noVault', 3],
      ['offline', 4],
      ['error', 4],
    ];
    for (const [next, expected] of steps) {
      act(() => applySyncStatus(status({ status: next })));
      await settle();
      expect([next, loads()]).toEqual([next, expected]);
    }
    act(() => applyAccountView(signedOut(), true));
    await settle();
    expect(loads()).toBe(4);
    act(() => applyAccountView(signedIn(), true));
    await settle();
    expect(loads()).toBe(5);
  });

  it('spins and holds Refresh until the load ends', async () => {
    await showSection([org('Acme')]);
    const answer = held<OrgView[]>();
    bridge.answer('org_list', () => answer.promise);
    fireEvent.click(button('Refresh'));
    expect(button('Refresh').disabled).toBe(true);
    expect(button('Refresh').querySelector('.spinner')).not.toBeNull();
    answer.resolve([org('Acme'), org('Beta')]);
    await settle();
    expect(button('Refresh').disabled).toBe(false);
    expect(screen.getAllByRole('heading', { level: 3 }).map((heading) => heading.textContent)).toContain('Beta');
  });

  it("shows a failed load with Retry in the cards' place, keeps the rest, and loads again on Retry", async () => {
    await showSection([org('Acme')]);
    bridge.answer('org_list', () => {
      throw { kind: 'http', message: 'HTTP 500', status: 500, code: null };
    });
    fireEvent.click(button('Refresh'));
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('HTTP 500');
    expect(screen.queryByRole('list', { name: 'Organizations' })).toBeNull();
    expect(screen.getByText('Your key fingerprint')).toBeTruthy();
    bridge.answer('org_list', () => [org('Acme')]);
    fireEvent.click(button('Retry'));
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(card('Acme')).toBeTruthy();
  });

  it.each([
    ['before the first answer', null, 'Loading organizations…'],
    ['with no organisation', [], 'You are not a member of any Ternwick organization yet.'],
  ])('says so %s', async (_name, orgs, text) => {
    if (orgs === null) bridge.answer('org_list', () => new Promise(() => {}));
    await showSection(orgs);
    expect(screen.getByText(text)).toBeTruthy();
  });
});

describe('the personal vault', () => {
  it.each([
    ['locked', "Unlock your personal sync vault — organization keys can't be decrypted without it."],
    ['noVault', 'Set up personal sync first to create organization vaults and join them.'],
  ] as const)('%s: the notice with Sync instead of the fingerprint', async (vaultStatus, text) => {
    await showSection([], { status: vaultStatus });
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByText('Your key fingerprint')).toBeNull();
    fireEvent.click(button('Sync'));
    expect(pageState().settingsSection).toBe('sync');
  });

  it('copies the own fingerprint, says so for a moment, and shows a refused copy inline', async () => {
    await showSection([]);
    const copy = button('Copy key fingerprint');
    expect(copy.textContent).toBe('Copy');
    fireEvent.click(copy);
    await settle();
    expect(copied).toEqual([FINGERPRINT]);
    expect(copy.textContent).toBe('Copied');
    clipboard = {
      writeText: async () => {
        throw new Error('denied');
      },
    };
    fireEvent.click(copy);
    await settle();
    expect(screen.getByText('Could not write to the clipboard.')).toBeTruthy();
  });
});

describe('organisation cards', () => {
  const NAMES = {
    none: 'No vault',
    orphaned: 'Key lost',
    notJoined: 'Not joined',
    waiting: 'Waiting for access',
    ready: 'Available',
    keyChanged: 'Key changed',
  };

  it.each<[string, Partial<OrgView>, string, string | null, string | null]>([
    ['none, editor', { exists: false, canEdit: true }, NAMES.none, 'Create vault', null],
    ['none, member', { exists: false }, NAMES.none, null, 'A member allowed to edit shared keys can create the vault.'],
    ['orphaned, editor', { keyHolders: 0, unlocked: false, canEdit: true }, NAMES.orphaned, 'Recreate vault…', null],
    [
      'orphaned, member',
      { keyHolders: 0, unlocked: false },
      NAMES.orphaned,
      null,
      'A member allowed to edit shared keys can recreate the vault.',
    ],
    ['notJoined', { joined: false, unlocked: false }, NAMES.notJoined, 'Join', null],
    ['waiting', { unlocked: false }, NAMES.waiting, 'Sync', null],
    ['ready', {}, NAMES.ready, 'Sync', null],
    ['keyChanged', { keyChanged: true, unlocked: false }, NAMES.keyChanged, 'Sync', null],
  ])('%s: badge, action and editor text', async (_name, change, badge, action, text) => {
    await showSection([org('Acme', change)]);
    const acme = card('Acme');
    expect(acme.querySelector('[data-stage-badge]')?.textContent).toBe(badge);
    const buttons = within(acme)
      .queryAllByRole('button')
      .map((entry) => entry.textContent);
    const actions = ['Create vault', 'Recreate vault…', 'Join', 'Sync'];
    expect(buttons.filter((label) => actions.includes(label ?? ''))).toEqual(action ? [action] : []);
    for (const editorText of [
      'A member allowed to edit shared keys can create the vault.',
      'A member allowed to edit shared keys can recreate the vault.',
    ]) {
      expect(within(acme).queryByText(editorText) !== null).toBe(editorText === text);
    }
  });

  it('draws avatar, editor badge, hint with the key count and the waiting members', async () => {
    await showSection([
      org('Acme Corp', { canEdit: true, keyCount: 1, pendingMembers: [member('m1'), member('m2')] }),
      org('Nothing', { exists: false }),
    ]);
    const acme = card('Acme Corp');
    expect(acme.querySelector('.org-avatar')?.textContent).toBe('AC');
    expect(within(acme).getByText('editor')).toBeTruthy();
    expect(within(acme).getByText('Keys are decrypted on this computer. · 1 key')).toBeTruthy();
    expect(
      within(acme).getByText('2 members are waiting for access — compare the key fingerprints below.'),
    ).toBeTruthy();
    expect(within(card('Nothing')).getByText('Shared organization keys are not enabled yet.')).toBeTruthy();
  });

  it('lists the cards by stage, then by name', async () => {
    await showSection([org('beta'), org('Alpha', { exists: false }), org('gamma', { keyChanged: true }), org('Able')]);
    const names = within(screen.getByRole('list', { name: 'Organizations' }))
      .getAllByRole('heading', { level: 3 })
      .map((heading) => heading.textContent);
    expect(names).toEqual(['gamma', 'Able', 'beta', 'Alpha']);
  });

  it('creates a vault with its notice, and reports a failed join as an error notice', async () => {
    await showSection([org('Acme', { exists: false, canEdit: true }), org('Beta', { joined: false, unlocked: false })]);
    const created = held<OrgView>();
    bridge.answer('org_vault_create', () => created.promise);
    fireEvent.click(button('Create vault', card('Acme')));
    expect(button('Create vault', card('Acme')).disabled).toBe(true);
    created.resolve(org('Acme', { canEdit: true, keyHolders: 1 }));
    await settle();
    expect(noticeTexts()).toContain('Vault for “Acme” created');
    expect(card('Acme').querySelector('[data-stage-badge]')?.textContent).toBe('Available');

    bridge.answer('org_vault_join', () => {
      throw { kind: 'serviceUnavailable', message: 'service unavailable' };
    });
    fireEvent.click(button('Join', card('Beta')));
    await settle();
    expect(currentNotices().some((notice) => notice.tone === 'error' && notice.detail === 'service unavailable')).toBe(
      true,
    );
    expect(button('Join', card('Beta')).disabled).toBe(false);
  });

  it('shows the compact own fingerprint while waiting, and the key list once open', async () => {
    bridge.answer('org_keys', () => [orgKey('deploy')]);
    await showSection([org('Waiting', { unlocked: false }), org('Ready')]);
    expect(within(card('Waiting')).getByText('Your fingerprint to verify:')).toBeTruthy();
    expect(within(card('Waiting')).getByText(FINGERPRINT)).toBeTruthy();
    expect(within(card('Ready')).queryByText(FINGERPRINT)).toBeNull();
    expect(within(card('Ready')).getByRole('list', { name: 'Keys of organization Ready' })).toBeTruthy();
  });
});

describe('granting access', () => {
  async function openGrant(waiting: OrgView['pendingMembers'][number]) {
    await showSection([org('Acme', { canEdit: true, pendingMembers: [waiting] })]);
    const pending = screen.getByRole('list', { name: 'Waiting for access to “Acme”' });
    expect(within(card('Acme')).getByText('Waiting for access · 1')).toBeTruthy();
    fireEvent.click(button('Verify and grant access…', pending));
    return screen.getByRole('dialog');
  }

  it.each([
    ['a new member', member('m1', { name: 'Mia' }), 'Mia', 'New', 'button primary small', null],
    [
      'a changed member with the old fingerprint',
      member('m1', { name: 'Mia', status: 'changed', oldFingerprint: 'SHA256:old' }),
      'Mia',
      'Key changed',
      'button secondary small',
      "This member's key has changed since the last check (was SHA256:old). This happens after they reset their personal vault, but a key swapped by the server looks the same. Grant access only if the member confirmed the new fingerprint.",
    ],
    [
      'a changed member without one, unnamed',
      member('0123456789', { name: ' ', status: 'changed' }),
      'Member 01234567',
      'Key changed',
      'button secondary small',
      "This member's key has changed since the last check. This happens after they reset their personal vault, but a key swapped by the server looks the same. Grant access only if the member confirmed the new fingerprint.",
    ],
  ])('%s', async (_name, waiting, shown, badge, buttonClass, warning) => {
    await showSection([org('Acme', { canEdit: true, pendingMembers: [waiting] })]);
    const row = within(screen.getByRole('list', { name: 'Waiting for access to “Acme”' })).getByRole('listitem');
    expect(within(row).getByText(shown)).toBeTruthy();
    expect(within(row).getByText(badge)).toBeTruthy();
    expect(within(row).queryByText('Another key was verified before: SHA256:old') !== null).toBe(
      waiting.oldFingerprint !== null,
    );
    expect(button('Verify and grant access…', row).className).toBe(buttonClass);
    fireEvent.click(button('Verify and grant access…', row));
    const dialog = screen.getByRole('dialog', { name: `Grant access: ${shown}` });
    expect(within(dialog).getByText(waiting.fingerprint)).toBeTruthy();
    expect(within(dialog).queryByRole('note')?.textContent ?? null).toBe(warning);
  });

  it('grants with the fingerprint shown, cannot be closed meanwhile, and closes with the notice', async () => {
    const dialog = await openGrant(member('m1', { name: 'Mia', fingerprint: 'SHA256:shown' }));
    const answer = held<OrgView>();
    bridge.answer('org_vault_sync', () => answer.promise);
    fireEvent.click(button('Fingerprint matches', dialog));
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.getByRole('dialog')).toBe(dialog);
    expect(button('Cancel', dialog).disabled).toBe(true);
    answer.resolve(org('Acme', { canEdit: true }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(commands('org_vault_sync').map((call) => call.args)).toEqual([
      { orgId: 'Acme', approve: [{ userId: 'm1', fingerprint: 'SHA256:shown' }] },
    ]);
    expect(noticeTexts()).toContain('Mia: access to “Acme” granted');
    expect(screen.queryByRole('list', { name: 'Waiting for access to “Acme”' })).toBeNull();
  });

  it('keeps a refused grant inside the dialog', async () => {
    const dialog = await openGrant(member('m1', { name: 'Mia' }));
    bridge.answer('org_vault_sync', () => {
      throw { kind: 'memberKeyChanged', message: "the member's key changed" };
    });
    fireEvent.click(button('Fingerprint matches', dialog));
    await settle();
    expect(within(dialog).getByRole('alert').textContent).toContain("the member's key changed");
    expect(noticeTexts()).toEqual([]);
  });
});

describe('changed and lost vault keys', () => {
  it('accepts a changed key through its dialog, keeping a failure inside', async () => {
    await showSection([org('Acme', { keyChanged: true, unlocked: false })]);
    expect(within(card('Acme')).getByText(/^The vault key has changed\./)).toBeTruthy();
    fireEvent.click(button('Accept new key…', card('Acme')));
    const dialog = screen.getByRole('dialog', { name: 'Accept the new key of “Acme”?' });
    let fail = true;
    bridge.answer('org_vault_trust_key', () => {
      if (fail) throw { kind: 'network', message: 'connection refused' };
      return org('Acme');
    });
    fireEvent.click(button('Accept key', dialog));
    await settle();
    expect(within(dialog).getByRole('alert').textContent).toContain('connection refused');
    fail = false;
    fireEvent.click(button('Accept key', dialog));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(noticeTexts()).toContain('New vault key of “Acme” accepted');
    expect(card('Acme').querySelector('[data-stage-badge]')?.textContent).toBe('Available');
  });

  it('recreates a lost vault and shows its empty key list at once', async () => {
    await showSection([org('Acme', { canEdit: true, keyHolders: 0, unlocked: false, keyCount: 3 })]);
    bridge.answer('org_vault_recreate', () => org('Acme', { canEdit: true, keyHolders: 1 }));
    bridge.answer('org_keys', () => new Promise(() => {}));
    fireEvent.click(button('Recreate vault…', card('Acme')));
    const dialog = screen.getByRole('dialog', { name: 'Recreate the vault of “Acme”?' });
    expect(button('Recreate', dialog).className).toContain('destructive');
    fireEvent.click(button('Recreate', dialog));
    await settle();
    expect(noticeTexts()).toContain('Vault of “Acme” recreated');
    expect(within(card('Acme')).getByText('The organization has no shared keys yet.')).toBeTruthy();
    expect(orgStore.get().keys.Acme).toEqual([]);
  });
});
