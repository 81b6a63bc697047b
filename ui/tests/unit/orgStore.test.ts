// The organisation store against a fake core: the stage of an organisation, the names it shows,
// its order and the install name of a shared key; the warning the delete-vault dialog builds;
// then loading, the key lists, the vault commands, and the reset on an account change.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { setPreference as setLanguage } from '../../src/i18n/locale';
import { applyAccountView } from '../../src/account/store';
import {
  addOrgKey,
  approveMember,
  installOrgKey,
  loadOrgKeys,
  loadOrgs,
  memberName,
  orgImpact,
  orgImpactTexts,
  orgInitials,
  orgKeyInstallName,
  orgStage,
  orgStore,
  recreateOrgVault,
  removeOrgKey,
  sortOrgs,
  type OrgStage,
} from '../../src/sync/orgs';
import type { OrgKeyView, OrgView } from '../../src/lib/types';
import { installHost, removeBridges, type FakeBridge } from './fakeBridge';
import { held, org, orgKey, resetOrgStores, signedIn, signedOut } from './orgFixtures';

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

let bridge: FakeBridge;

function commands(name?: string) {
  return bridge.calls.filter((call) => name === undefined || call.command === name);
}

beforeEach(() => {
  setLanguage('en');
  resetOrgStores();
  bridge = installHost();
});
afterEach(() => {
  removeBridges();
});

describe('organisation stage', () => {
  it.each<[string, Partial<OrgView>, OrgStage]>([
    ['no vault, whatever else it says', { exists: false, keyChanged: true, keyHolders: 0 }, 'none'],
    ['a changed key wins over a lost one', { keyChanged: true, keyHolders: 0, unlocked: false }, 'keyChanged'],
    ['a changed key of an open vault', { keyChanged: true }, 'keyChanged'],
    ['nobody holds the key', { keyHolders: 0, unlocked: false, joined: true }, 'orphaned'],
    ['holders not known is not lost', { keyHolders: null, unlocked: false, joined: false }, 'notJoined'],
    ['holders not known, joined, waiting', { keyHolders: null, unlocked: false, joined: true }, 'waiting'],
    ['open here although the count says 0', { keyHolders: 0, unlocked: true, joined: true }, 'ready'],
    ['joined and open', {}, 'ready'],
    ['not joined', { joined: false, unlocked: false }, 'notJoined'],
  ])('%s', (_name, change, stage) => {
    expect(orgStage(org('o', change))).toBe(stage);
  });

  it('orders by stage, then by name in the interface language', () => {
    const orgs = [
      org('zeta', { exists: false }),
      org('Zulu'),
      org('éclair'),
      org('beta', { joined: false, unlocked: false }),
      org('alpha', { keyChanged: true }),
      org('lost', { keyHolders: 0, unlocked: false }),
      org('wait', { unlocked: false }),
    ];
    expect(sortOrgs(orgs).map((entry) => entry.orgId)).toEqual([
      'alpha',
      'éclair',
      'Zulu',
      'lost',
      'wait',
      'beta',
      'zeta',
    ]);
  });
});

describe('shown names', () => {
  it.each([
    ['a blank name', { userId: '0123456789abcdef', name: '   ' }, 'Member 01234567'],
    ['an empty name', { userId: 'short', name: '' }, 'Member short'],
    ['a name with blanks around it', { userId: 'x', name: '  Mia Lund ' }, 'Mia Lund'],
  ])('a member with %s', (_name, fields, shown) => {
    expect(memberName(fields)).toBe(shown);
  });

  it.each([
    ['Acme Corp Ltd', 'AC'],
    ['  élan  vital ', 'ÉV'],
    ['acme', 'A'],
    ['', ''],
  ])('the avatar of %j reads %j', (name, initials) => {
    expect(orgInitials(name)).toBe(initials);
  });

  it.each([
    ['marks and a blank in the slug', '-.my org', 'id_ed25519', 'my-org_id_ed25519'],
    ['an empty slug', '', 'id_ed25519', 'org_id_ed25519'],
    ['a key name of marks only', 'acme', '@@ !!', 'acme_key'],
    ['a key name of dots only', 'acme', '...', 'acme_key'],
    ['runs of other characters', 'a//b', 'deploy key (ci)', 'a--b_deploy-key-ci-'],
    ['letters outside A to Z', 'tëam', 'ключ', 't-am_key'],
    // The slug's half is the file name the core writes: lower-case, one dash per character,
    // cut to 40 characters.
    ['capitals and a blank in the slug', 'Acme Ops', 'id_ed25519', 'acme-ops_id_ed25519'],
    ['dots and underscores in the slug', 'acme.ops_eu', 'id_rsa', 'acme-ops-eu_id_rsa'],
    ['a slug of 50 characters', 'a'.repeat(45) + '-bcde', 'k', `${'a'.repeat(40)}_k`],
  ])('install name with %s', (_name, slug, keyName, file) => {
    expect(orgKeyInstallName(slug, keyName)).toBe(file);
  });
});

describe('what deleting the personal vault costs', () => {
  const orgs = [
    org('Acme', { keyHolders: 1 }),
    org('Beta', { unlocked: false }),
    org('Gamma', { joined: false, unlocked: false }),
    org('Delta', { exists: false, joined: false, unlocked: false }),
    org('Omega', { keyHolders: 3 }),
  ];

  it('counts joined or open vaults as affected and open ones with one holder as last', () => {
    const impact = orgImpact(orgs);
    expect(impact.affected.map((entry) => entry.name)).toEqual(['Acme', 'Beta', 'Omega']);
    expect(impact.lastHolder.map((entry) => entry.name)).toEqual(['Acme']);
  });

  it.each([
    [
      'a last holder',
      orgs,
      [
        "You are the only one holding the vault key of “Acme”. After the deletion nobody can open it: the organization's shared keys are lost and the vault has to be recreated. Grant access to another member in Organizations first.",
        'This account loses access to organization vaults (“Acme”, “Beta”, “Omega”): the key is deleted together with the personal vault. After the new setup an editor has to verify your new fingerprint and grant access again.',
      ],
    ],
    [
      'no last holder',
      [org('Beta', { unlocked: false })],
      [
        'This account loses access to organization vaults (“Beta”): the key is deleted together with the personal vault. After the new setup an editor has to verify your new fingerprint and grant access again.',
      ],
    ],
    ['nothing affected', [org('Gamma', { joined: false, unlocked: false })], []],
  ])('warns with %s', (_name, list, texts) => {
    expect(orgImpactTexts(orgImpact(list))).toEqual(texts);
  });
});

describe('loading', () => {
  it('stores the list, loads keys only for open vaults without a list, and keeps the list on a failure', async () => {
    orgStore.set((state) => ({ ...state, keys: { known: [orgKey('k0')] } }));
    bridge.answer('org_list', () => [org('open'), org('known'), org('closed', { unlocked: false })]);
    bridge.answer('org_keys', ({ orgId }) => [orgKey(`key-of-${String(orgId)}`)]);
    await expect(loadOrgs()).resolves.toBeNull();
    await flush();
    expect(commands('org_keys').map((call) => call.args)).toEqual([{ orgId: 'open' }]);
    expect(Object.keys(orgStore.get().keys).sort()).toEqual(['known', 'open']);

    const failure = { kind: 'network', message: 'connection refused' };
    bridge.answer('org_list', () => {
      throw failure;
    });
    await expect(loadOrgs()).resolves.toEqual({
      kind: 'network',
      error: { phrase: { key: 'errors.kinds.network' }, detail: 'connection refused' },
    });
    expect(orgStore.get().orgs?.map((entry) => entry.orgId)).toEqual(['open', 'known', 'closed']);
    expect(orgStore.get().error?.kind).toBe('network');

    bridge.answer('org_list', () => []);
    await loadOrgs();
    expect(orgStore.get()).toMatchObject({ orgs: [], error: null });
  });

  it('keeps a key list failure per organisation until a load succeeds', async () => {
    let fail = true;
    bridge.answer('org_keys', () => {
      if (fail) throw { kind: 'vaultLocked', message: 'the sync vault is locked' };
      return [];
    });
    await loadOrgKeys('a');
    expect(orgStore.get().keyErrors.a).toEqual({
      phrase: { key: 'errors.kinds.vaultLocked' },
      detail: 'the sync vault is locked',
    });
    expect(orgStore.get().keys.a).toBeUndefined();
    fail = false;
    await loadOrgKeys('a');
    expect(orgStore.get().keyErrors).toEqual({});
    expect(orgStore.get().keys.a).toEqual([]);
  });

  it('empties on a sign-out, a change of user or server, and drops answers asked for before', async () => {
    applyAccountView(signedIn('u1'), true);
    bridge.answer('org_list', () => [org('mine')]);
    bridge.answer('org_keys', () => [orgKey('k')]);
    await loadOrgs();
    await flush();
    expect(orgStore.get().keys.mine).toHaveLength(1);

    for (const view of [signedOut(), signedIn('u2'), signedIn('u2', 'https://other.example')]) {
      await loadOrgs();
      await flush();
      expect(orgStore.get().orgs).not.toBeNull();
      applyAccountView(view, true);
      expect(orgStore.get()).toEqual({ orgs: null, error: null, keys: {}, keyErrors: {} });
    }

    // The same account again changes nothing.
    await loadOrgs();
    applyAccountView(signedIn('u2', 'https://other.example'), true);
    expect(orgStore.get().orgs).not.toBeNull();

    const late = held<OrgView[]>();
    bridge.answer('org_list', () => late.promise);
    const loading = loadOrgs();
    applyAccountView(signedOut(), true);
    late.resolve([org('of the old account')]);
    await loading;
    expect(orgStore.get().orgs).toBeNull();
  });
});

describe('commands', () => {
  async function loaded(...orgs: OrgView[]) {
    bridge.answer('org_list', () => orgs);
    bridge.answer('org_keys', () => [orgKey('old-1'), orgKey('old-2')]);
    await loadOrgs();
    await flush();
  }

  it('shows an empty key list at once after a recreate, before the new list is read', async () => {
    await loaded(org('acme', { canEdit: true, keyCount: 2 }));
    expect(orgStore.get().keys.acme).toHaveLength(2);
    const keys = held<OrgKeyView[]>();
    bridge.answer('org_keys', () => keys.promise);
    bridge.answer('org_vault_recreate', () => org('acme', { canEdit: true, keyCount: 0, keyHolders: 1 }));
    await recreateOrgVault('acme');
    expect(orgStore.get().keys.acme).toEqual([]);
    expect(orgStore.get().orgs?.[0].keyHolders).toBe(1);
    keys.resolve([orgKey('new')]);
    await flush();
    expect(orgStore.get().keys.acme.map((key) => key.itemId)).toEqual(['new']);
  });

  it('grants one member with the fingerprint shown and replaces the organisation', async () => {
    await loaded(
      org('acme', {
        pendingMembers: [{ userId: 'm1', name: 'M', fingerprint: 'fp', status: 'new', oldFingerprint: null }],
      }),
      org('beta'),
    );
    bridge.answer('org_vault_sync', () => org('acme', { keyCount: 7 }));
    await approveMember('acme', { userId: 'm1', fingerprint: 'fp' });
    expect(commands('org_vault_sync').map((call) => call.args)).toEqual([
      { orgId: 'acme', approve: [{ userId: 'm1', fingerprint: 'fp' }] },
    ]);
    expect(orgStore.get().orgs?.map((entry) => [entry.orgId, entry.keyCount, entry.pendingMembers.length])).toEqual([
      ['acme', 7, 0],
      ['beta', 0, 0],
    ]);
  });

  it('stores the list after adding or removing a key and counts it', async () => {
    await loaded(org('acme', { canEdit: true, keyCount: 2 }));
    bridge.answer('org_key_add', () => [orgKey('old-1'), orgKey('old-2'), orgKey('added')]);
    await addOrgKey('acme', 'id_ed25519');
    expect(orgStore.get().orgs?.[0].keyCount).toBe(3);
    bridge.answer('org_key_remove', () => [orgKey('added')]);
    await removeOrgKey('acme', 'old-1');
    expect(orgStore.get().keys.acme.map((key) => key.itemId)).toEqual(['added']);
    expect(orgStore.get().orgs?.[0].keyCount).toBe(1);
  });

  it('marks an installed key with the answered path, and leaves the list as it was on a failure', async () => {
    await loaded(org('acme'));
    bridge.answer('org_key_install', () => ({ path: '/home/m/.ssh/acme_old-2' }));
    await expect(installOrgKey('acme', 'old-2')).resolves.toBe('/home/m/.ssh/acme_old-2');
    expect(orgStore.get().keys.acme.map((key) => key.installedAs)).toEqual([null, '/home/m/.ssh/acme_old-2']);

    const before = orgStore.get();
    bridge.answer('org_key_install', () => {
      throw { kind: 'notFound', message: 'no such organization key' };
    });
    await expect(installOrgKey('acme', 'gone')).rejects.toMatchObject({ kind: 'notFound' });
    expect(orgStore.get()).toBe(before);
  });
});
