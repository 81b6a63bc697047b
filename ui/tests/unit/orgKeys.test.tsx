// Shared organisation keys against a fake core: the section under the keychain by account state,
// and one organisation's key list with installing, adding a key pair from ~/.ssh and removing.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { setPreference as setLanguage } from '../../src/i18n/locale';
import { applyAccountView } from '../../src/account/store';
import { currentNotices, dismissNotice } from '../../src/lib/notices';
import { loadOrgs, orgStore } from '../../src/sync/orgs';
import type { OrgKeyView, OrgView } from '../../src/lib/types';
import type { ErrorPhrase } from '../../src/lib/errors';
import { pageState, resetPageState } from './pageState';
import { OrgKeyList } from '../../src/orgs/OrgKeyList';
import { OrgKeysSection } from '../../src/orgs/OrgKeysSection';
import { installHost, removeBridges, type FakeBridge } from './fakeBridge';
import { sshKey } from './keyFixtures';
import { held, org, orgKey, resetOrgStores, signedIn, signedOut } from './orgFixtures';

let bridge: FakeBridge;

const settle = () => act(async () => {});

function orgCommands() {
  return bridge.calls.filter((call) => call.command.startsWith('org_'));
}

function noticeTexts(): string[] {
  return currentNotices().map((notice) => notice.text);
}

function button(name: string | RegExp, scope: HTMLElement = document.body) {
  return within(scope).getByRole('button', { name }) as HTMLButtonElement;
}

beforeEach(() => {
  act(() => setLanguage('en'));
  resetOrgStores();
  resetPageState();
  bridge = installHost();
});
afterEach(() => {
  cleanup();
  removeBridges();
  for (const notice of currentNotices()) dismissNotice(notice.id);
});

describe('organisation keys under the keychain', () => {
  it('stays hidden until the account is known, and signed out offers sign-in without a call', async () => {
    const { container } = render(<OrgKeysSection />);
    await settle();
    expect(container.textContent).toBe('');
    act(() => applyAccountView(signedOut(), true));
    await settle();
    expect(screen.getByText("Sign in to Ternwick to receive your team's shared SSH keys.")).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Manage' })).toBeNull();
    fireEvent.click(button('Sign in'));
    expect(pageState().settingsSection).toBe('account');
    expect(orgCommands()).toEqual([]);
  });

  it('loads when signed in, again on a new sign-in, and splits open vaults from the others', async () => {
    bridge.answer('org_list', () => [
      org('Zeta'),
      org('Waiting', { unlocked: false }),
      org('Alpha'),
      org('Lost', { keyHolders: 0, unlocked: false }),
    ]);
    bridge.answer('org_keys', ({ orgId }) => [orgKey(`key-of-${String(orgId)}`)]);
    act(() => applyAccountView(signedIn(), true));
    render(<OrgKeysSection />);
    await settle();
    expect(bridge.calls.filter((call) => call.command === 'org_list')).toHaveLength(1);
    const section = screen.getByRole('region', { name: 'Organization keys' });
    const keyLists = within(section).getAllByRole('list', { name: /^Keys of organization / });
    expect(keyLists.map((list) => list.getAttribute('aria-label'))).toEqual([
      'Keys of organization Alpha',
      'Keys of organization Zeta',
    ]);
    const others = within(
      within(section).getByRole('list', { name: 'Organizations without access to keys' }),
    ).getAllByRole('button');
    expect(others.map((entry) => entry.textContent)).toEqual(['LostKey lost', 'WaitingWaiting for access']);
    fireEvent.click(others[1]);
    expect(pageState().settingsSection).toBe('orgs');
    fireEvent.click(button('Manage', section));
    expect(pageState().settingsSection).toBe('orgs');

    act(() => applyAccountView(signedOut(), true));
    await settle();
    act(() => applyAccountView(signedIn('u2'), true));
    await settle();
    expect(bridge.calls.filter((call) => call.command === 'org_list')).toHaveLength(2);
  });

  it.each([
    ['no organisation', () => [], 'You are not a member of any organization.'],
    ['no answer yet', () => new Promise(() => {}), 'Loading organizations…'],
  ])('says so with %s', async (_name, answer, text) => {
    bridge.answer('org_list', answer);
    act(() => applyAccountView(signedIn(), true));
    render(<OrgKeysSection />);
    await settle();
    expect(screen.getByText(text)).toBeTruthy();
  });

  it('shows a failed load with Retry, which loads again', async () => {
    bridge.answer('org_list', () => {
      throw { kind: 'network', message: 'connection refused' };
    });
    act(() => applyAccountView(signedIn(), true));
    render(<OrgKeysSection />);
    await settle();
    expect(screen.getByRole('alert').textContent).toMatch(/^Could not load organizations: .*connection refused$/);
    bridge.answer('org_list', () => []);
    fireEvent.click(button('Retry'));
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('You are not a member of any organization.')).toBeTruthy();
  });
});

describe('the key list of an organisation', () => {
  async function showList(target: OrgView, keys: OrgKeyView[] | null, withAdd = true) {
    bridge.answer('org_list', () => [target]);
    bridge.answer('org_keys', () => keys ?? new Promise(() => {}));
    await loadOrgs();
    await settle();
    render(<OrgKeyList org={orgStore.get().orgs![0]} withAdd={withAdd} />);
  }

  it('reads who added each key, and installs a key with its notice', async () => {
    await showList(org('Acme'), [
      orgKey('deploy', { addedBy: 'Erin', comment: 'ci@acme', updatedAt: Date.now() - 5 * 60_000 }),
      orgKey('backup', { addedBy: ' ', installedAs: '/home/u/.ssh/acme_backup' }),
    ]);
    const rows = within(screen.getByRole('list', { name: 'Keys of organization Acme' })).getAllByRole('listitem');
    expect(within(rows[0]).getByText('Added by Erin · 5 min ago · ci@acme')).toBeTruthy();
    expect(within(rows[1]).getByText(/^Added by a member · /)).toBeTruthy();
    expect(within(rows[1]).getByText('Installed')).toBeTruthy();
    expect(within(rows[1]).queryByRole('button', { name: 'Install to ~/.ssh' })).toBeNull();
    // Not an editor: nothing to remove or add.
    expect(screen.queryByRole('button', { name: /^Remove key/ })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Add a key from ~/.ssh' })).toBeNull();

    const answer = held<{ path: string }>();
    bridge.answer('org_key_install', () => answer.promise);
    fireEvent.click(button('Install to ~/.ssh', rows[0]));
    expect(button('Install to ~/.ssh', rows[0]).disabled).toBe(true);
    answer.resolve({ path: '/home/u/.ssh/acme_deploy' });
    await settle();
    expect(noticeTexts()).toContain('Key installed: /home/u/.ssh/acme_deploy');
    expect(within(rows[0]).getByText('Installed')).toBeTruthy();

    bridge.answer('org_key_install', () => {
      throw { kind: 'permissionDenied', message: 'permission denied' };
    });
    act(() => orgStore.set((state) => ({ ...state, keys: { Acme: [orgKey('deploy')] } })));
    fireEvent.click(button('Install to ~/.ssh'));
    await settle();
    expect(currentNotices().some((notice) => notice.tone === 'error' && notice.detail === 'permission denied')).toBe(
      true,
    );
  });

  it.each([
    [
      'a key list failure',
      { keyError: { phrase: { key: 'errors.fallback' }, detail: 'no key' } },
      ['The operation failed.', 'no key'],
    ],
    ['no list yet', {}, ['Loading keys…']],
    ['an empty list', { keys: [] }, ['The organization has no shared keys yet.']],
  ])('shows %s', async (_name, state: { keyError?: ErrorPhrase; keys?: OrgKeyView[] }, texts) => {
    await showList(org('Acme'), null);
    act(() =>
      orgStore.set((current) => ({
        ...current,
        keys: state.keys ? { Acme: state.keys } : ({} as Record<string, OrgKeyView[]>),
        keyErrors: state.keyError ? { Acme: state.keyError } : ({} as Record<string, ErrorPhrase>),
      })),
    );
    for (const text of texts) expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByText('Loading keys…') !== null).toBe(texts.includes('Loading keys…'));
  });

  it('adds a key pair from ~/.ssh: only private keys, shared ones held back, the install name shown', async () => {
    await showList(org('Acme', { canEdit: true, slug: '-.acme corp', keyCount: 1 }), [
      orgKey('i1', { name: 'id_rsa' }),
    ]);
    bridge.answer('ssh_keys_list', () => ({
      dir: '/home/u/.ssh',
      defaultComment: 'u@box',
      keys: [sshKey('id_ed25519', { encrypted: true }), sshKey('id_rsa'), sshKey('only_pub', { privatePath: null })],
    }));
    bridge.answer('org_key_add', () => [orgKey('i1', { name: 'id_rsa' }), orgKey('i2', { name: 'id_ed25519' })]);
    fireEvent.click(button('Add a key from ~/.ssh'));
    const dialog = screen.getByRole('dialog', { name: 'Add a key to “Acme”' });
    expect(within(dialog).getByText('Reading ~/.ssh…')).toBeTruthy();
    await settle();
    const radios = within(within(dialog).getByRole('radiogroup', { name: 'Key from ~/.ssh' })).getAllByRole('radio');
    expect(radios.map((radio) => radio.textContent)).toEqual([
      'id_ed25519Ed25519passphraseSHA256:id_ed25519',
      'id_rsaEd25519already in the organizationSHA256:id_rsa',
    ]);
    expect((radios[1] as HTMLButtonElement).disabled).toBe(true);
    expect(button('Add key', dialog).disabled).toBe(true);
    fireEvent.click(radios[0]);
    expect(within(dialog).getByText('Colleagues get it installed as ~/.ssh/acme-corp_id_ed25519.')).toBeTruthy();
    fireEvent.click(button('Add key', dialog));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.calls.filter((call) => call.command === 'ssh_keys_list')).toHaveLength(1);
    expect(bridge.calls.find((call) => call.command === 'org_key_add')?.args).toEqual({
      orgId: 'Acme',
      keyName: 'id_ed25519',
    });
    expect(noticeTexts()).toContain('Key “id_ed25519” added to “Acme”');
    expect(orgStore.get().orgs![0].keyCount).toBe(2);
  });

  it.each([
    [
      'a folder that cannot be read',
      () => {
        throw { kind: 'permissionDenied', message: 'cannot read ~/.ssh' };
      },
      /cannot read ~\/\.ssh$/,
    ],
    [
      'no private key',
      () => ({ dir: '/home/u/.ssh', defaultComment: '', keys: [sshKey('x', { privatePath: null })] }),
      'There are no keys with a private part in ~/.ssh.',
    ],
  ])('the add dialog with %s says so', async (_name, answer, text) => {
    await showList(org('Acme', { canEdit: true }), []);
    bridge.answer('ssh_keys_list', answer);
    fireEvent.click(button('Add a key from ~/.ssh'));
    await settle();
    expect(within(screen.getByRole('dialog')).getByText(text)).toBeTruthy();
    expect(button('Add key').disabled).toBe(true);
  });

  it('removes a key through its dialog, keeping a failure inside and holding the dialog meanwhile', async () => {
    await showList(
      org('Acme', { canEdit: true }),
      [orgKey('i1', { name: 'deploy' }), orgKey('i2', { name: 'backup' })],
      false,
    );
    expect(screen.queryByRole('button', { name: 'Add a key from ~/.ssh' })).toBeNull();
    fireEvent.click(button('Remove key deploy from the organization'));
    const dialog = screen.getByRole('dialog', { name: 'Remove “deploy” from “Acme”?' });
    bridge.answer('org_key_remove', () => {
      throw { kind: 'network', message: 'connection refused' };
    });
    fireEvent.click(button('Remove key', dialog));
    await settle();
    expect(within(dialog).getByRole('alert').textContent).toContain('connection refused');

    const answer = held<OrgKeyView[]>();
    bridge.answer('org_key_remove', () => answer.promise);
    fireEvent.click(button('Remove key', dialog));
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.getByRole('dialog')).toBe(dialog);
    answer.resolve([orgKey('i2', { name: 'backup' })]);
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.calls.filter((call) => call.command === 'org_key_remove').map((call) => call.args)).toEqual([
      { orgId: 'Acme', itemId: 'i1' },
      { orgId: 'Acme', itemId: 'i1' },
    ]);
    const rows = within(screen.getByRole('list', { name: 'Keys of organization Acme' })).getAllByRole('listitem');
    expect(rows.map((row) => row.getAttribute('data-key'))).toEqual(['backup']);
  });
});
