// Organisation records for the tests: an organisation with a vault this account has joined and
// opened, and a shared key, each with the fields a case changes; and the clean store they start
// from.
import { accountStore, initialAccount } from '../../src/account/store';
import { initialOrgs, orgStore } from '../../src/sync/orgs';
import type { AccountView, OrgKeyView, OrgView } from '../../src/lib/types';

export function org(orgId: string, change: Partial<OrgView> = {}): OrgView {
  return {
    orgId,
    name: orgId,
    slug: orgId.toLowerCase(),
    exists: true,
    joined: true,
    unlocked: true,
    canEdit: false,
    keyCount: 0,
    pendingMembers: [],
    keyChanged: false,
    keyHolders: 2,
    ...change,
  };
}

export function orgKey(itemId: string, change: Partial<OrgKeyView> = {}): OrgKeyView {
  return {
    itemId,
    name: itemId,
    algorithm: 'ssh-ed25519',
    fingerprint: `SHA256:${itemId}`,
    comment: '',
    addedBy: 'Erin',
    updatedAt: Date.now() - 120_000,
    installedAs: null,
    ...change,
  };
}

export function member(
  userId: string,
  change: Partial<OrgView['pendingMembers'][number]> = {},
): OrgView['pendingMembers'][number] {
  return { userId, name: userId, fingerprint: `fp-${userId}`, status: 'new', oldFingerprint: null, ...change };
}

export function signedIn(userId = 'u1', server = 'https://ternwick.example'): AccountView {
  return {
    signedIn: true,
    user: { id: userId, email: `${userId}@example.com`, name: userId, nickname: userId },
    server,
    deviceId: 'device',
    deviceName: 'workstation',
  };
}

export function signedOut(server = 'https://ternwick.example'): AccountView {
  return { signedIn: false, user: null, server, deviceId: 'device', deviceName: 'workstation' };
}

export function resetOrgStores(): void {
  orgStore.set(initialOrgs());
  accountStore.set(initialAccount());
}

// An answer the case gives by hand, to hold a call back.
export function held<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}
