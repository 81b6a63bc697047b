// The organisations of the signed-in account as the page knows them: the list the core last
// answered, the shared key lists of the organisations whose vault is open here, and the failures
// of their loads. The core owns the organisation vaults; this store holds answers and forgets
// them all when the account changes, so no organisation of another account is ever shown.
import { compareText } from '../i18n/format';
import { translate } from '../i18n/lookup';
import { onAccountChange } from '../account/store';
import { orgsApi } from '../lib/api';
import { errorPhrase, isErrorRecord, type ErrorPhrase } from '../lib/errors';
import { createStore, useStore } from '../lib/store';
import type { MemberApproval, OrgKeyView, OrgView } from '../lib/types';

export type PendingMember = OrgView['pendingMembers'][number];

export interface OrgLoadError {
  kind: string | null;
  error: ErrorPhrase;
}

export interface OrgState {
  // null before the first answer
  orgs: OrgView[] | null;
  error: OrgLoadError | null;
  keys: Readonly<Record<string, OrgKeyView[]>>;
  keyErrors: Readonly<Record<string, ErrorPhrase>>;
}

export function initialOrgs(): OrgState {
  return { orgs: null, error: null, keys: {}, keyErrors: {} };
}

export const orgStore = createStore<OrgState>(initialOrgs());

export function useOrgs<S>(select: (state: OrgState) => S): S {
  return useStore(orgStore, select);
}

// Bumped by every reset: an answer to a call made before it belongs to another account (or to
// none) and is dropped instead of stored.
let generation = 0;
let listening = false;

function resetOrgs(): void {
  generation++;
  orgStore.set(initialOrgs());
}

function withoutKey<T>(record: Readonly<Record<string, T>>, id: string): Record<string, T> {
  const { [id]: _dropped, ...rest } = record;
  return rest;
}

export async function loadOrgKeys(orgId: string): Promise<void> {
  const started = generation;
  try {
    const list = await orgsApi.keys(orgId);
    if (started !== generation) return;
    orgStore.set((state) => ({
      ...state,
      keys: { ...state.keys, [orgId]: list },
      keyErrors: withoutKey(state.keyErrors, orgId),
    }));
  } catch (rejection) {
    if (started !== generation) return;
    orgStore.set((state) => ({ ...state, keyErrors: { ...state.keyErrors, [orgId]: errorPhrase(rejection) } }));
  }
}

// Answers the failure of this load, or null when it succeeded (or its answer was dropped).
export async function loadOrgs(): Promise<OrgLoadError | null> {
  if (!listening) {
    listening = true;
    onAccountChange(resetOrgs);
  }
  const started = generation;
  try {
    const orgs = await orgsApi.list();
    if (started !== generation) return null;
    const missing = orgs.filter((org) => org.unlocked && !(org.orgId in orgStore.get().keys));
    orgStore.set((state) => ({ ...state, orgs, error: null }));
    for (const org of missing) void loadOrgKeys(org.orgId);
    return null;
  } catch (rejection) {
    const error = { kind: isErrorRecord(rejection) ? String(rejection.kind) : null, error: errorPhrase(rejection) };
    if (started === generation) orgStore.set((state) => ({ ...state, error }));
    return error;
  }
}

function replaceOrg(view: OrgView): void {
  orgStore.set((state) => ({
    ...state,
    orgs: state.orgs && state.orgs.map((org) => (org.orgId === view.orgId ? view : org)),
  }));
  if (view.unlocked) void loadOrgKeys(view.orgId);
}

async function runVaultCommand(command: () => Promise<OrgView>, before?: (orgId: string) => void): Promise<OrgView> {
  const started = generation;
  const view = await command();
  if (started === generation) {
    before?.(view.orgId);
    replaceOrg(view);
  }
  return view;
}

export const createOrgVault = (orgId: string) => runVaultCommand(() => orgsApi.create(orgId));
export const joinOrgVault = (orgId: string) => runVaultCommand(() => orgsApi.join(orgId));
export const syncOrgVault = (orgId: string) => runVaultCommand(() => orgsApi.sync(orgId));
export const approveMember = (orgId: string, approval: MemberApproval) =>
  runVaultCommand(() => orgsApi.sync(orgId, [approval]));
export const trustOrgKey = (orgId: string) => runVaultCommand(() => orgsApi.trustKey(orgId));
// Every shared key of the old vault is gone with it: the list empties at once, before the new
// vault's (empty) list is read.
export const recreateOrgVault = (orgId: string) =>
  runVaultCommand(
    () => orgsApi.recreate(orgId),
    () => storeKeyList(orgId, []),
  );

function storeKeyList(orgId: string, list: OrgKeyView[]): void {
  orgStore.set((state) => ({
    ...state,
    keys: { ...state.keys, [orgId]: list },
    keyErrors: withoutKey(state.keyErrors, orgId),
  }));
}

async function runKeyCommand(orgId: string, command: () => Promise<OrgKeyView[]>): Promise<OrgKeyView[]> {
  const started = generation;
  const list = await command();
  if (started === generation) {
    storeKeyList(orgId, list);
    orgStore.set((state) => ({
      ...state,
      orgs: state.orgs && state.orgs.map((org) => (org.orgId === orgId ? { ...org, keyCount: list.length } : org)),
    }));
  }
  return list;
}

export const addOrgKey = (orgId: string, keyName: string) => runKeyCommand(orgId, () => orgsApi.addKey(orgId, keyName));
export const removeOrgKey = (orgId: string, itemId: string) =>
  runKeyCommand(orgId, () => orgsApi.remove(orgId, itemId));

// Answers the path the key was written to.
export async function installOrgKey(orgId: string, itemId: string): Promise<string> {
  const started = generation;
  const { path } = await orgsApi.install(orgId, itemId);
  if (started === generation) {
    orgStore.set((state) => {
      const list = state.keys[orgId];
      if (!list) return state;
      const marked = list.map((key) => (key.itemId === itemId ? { ...key, installedAs: path } : key));
      return { ...state, keys: { ...state.keys, [orgId]: marked } };
    });
  }
  return path;
}

// ---- Stages, names and the rules the views share ------------------------------------------

export type OrgStage = 'keyChanged' | 'ready' | 'orphaned' | 'waiting' | 'notJoined' | 'none';
export type OrgTone = 'danger' | 'ok' | 'warn' | 'info' | 'muted';

// In the order the lists show them.
export const ORG_STAGES: Readonly<Record<OrgStage, { tone: OrgTone; rank: number }>> = {
  keyChanged: { tone: 'danger', rank: 0 },
  ready: { tone: 'ok', rank: 1 },
  orphaned: { tone: 'danger', rank: 2 },
  waiting: { tone: 'warn', rank: 3 },
  notJoined: { tone: 'info', rank: 4 },
  none: { tone: 'muted', rank: 5 },
};

export const MEMBER_TONES: Readonly<Record<PendingMember['status'], OrgTone>> = {
  new: 'info',
  changed: 'danger',
  known: 'muted',
};

type StageFields = Pick<OrgView, 'exists' | 'keyChanged' | 'keyHolders' | 'unlocked' | 'joined'>;

export function orgStage(org: StageFields): OrgStage {
  if (!org.exists) return 'none';
  // A changed key wins over a lost one: accepting it is what opens the vault again.
  if (org.keyChanged) return 'keyChanged';
  if (org.keyHolders === 0 && !org.unlocked) return 'orphaned';
  if (org.joined) return org.unlocked ? 'ready' : 'waiting';
  return 'notJoined';
}

export function stageLabel(stage: OrgStage): string {
  return translate(`orgs.stage.${stage}.label`);
}

export function sortOrgs(orgs: readonly OrgView[]): OrgView[] {
  return [...orgs].sort(
    (a, b) => ORG_STAGES[orgStage(a)].rank - ORG_STAGES[orgStage(b)].rank || compareText(a.name, b.name),
  );
}

export function memberName(member: Pick<PendingMember, 'name' | 'userId'>): string {
  return member.name.trim() || translate('orgs.member', { id: [...member.userId].slice(0, 8).join('') });
}

// Up to two letters for the avatar: the first of each of the first two words.
export function orgInitials(name: string): string {
  const words = name
    .trim()
    .split(/\s+/u)
    .filter((word) => word !== '');
  return words
    .slice(0, 2)
    .map((word) => Array.from(word)[0])
    .join('')
    .toUpperCase();
}

function cleanKeyName(text: string): string {
  const cleaned = text.replace(/[^A-Za-z0-9._-]+/g, '-').replace(/^[-.]+/, '');
  return cleaned === '' ? 'key' : cleaned;
}

// The organisation's half as the core makes it, so that the name shown is the file the core
// writes: ASCII letters lower-cased, the first 40 characters, one "-" for every character other
// than a letter or digit, dashes trimmed at both ends, "org" when nothing is left.
function slugFilePart(slug: string): string {
  const kept = Array.from(slug.replace(/[A-Z]/g, (letter) => letter.toLowerCase())).slice(0, 40);
  const replaced = kept
    .map((character) => (/^[a-z0-9]$/.test(character) ? character : '-'))
    .join('')
    .replace(/^-+|-+$/g, '');
  return replaced === '' ? 'org' : replaced;
}

// The file name in ~/.ssh under which an organisation's key is installed.
export function orgKeyInstallName(slug: string, keyName: string): string {
  return `${slugFilePart(slug)}_${cleanKeyName(keyName)}`;
}

export interface OrgImpact {
  // organisations whose vault this account loses with its personal vault
  affected: OrgView[];
  // organisations whose vault nobody else can open
  lastHolder: OrgView[];
}

export function orgImpact(orgs: readonly OrgView[]): OrgImpact {
  return {
    affected: orgs.filter((org) => org.exists && (org.joined || org.unlocked)),
    lastHolder: orgs.filter((org) => org.unlocked && org.keyHolders === 1),
  };
}

// The warning's paragraphs, the last-holder one first when there is one.
export function orgImpactTexts(impact: OrgImpact): string[] {
  const names = (orgs: readonly OrgView[]) =>
    orgs.map((org) => translate('sync.security.quoted', { name: org.name })).join(', ');
  if (impact.affected.length === 0) return [];
  const texts = [translate('sync.security.affected', { names: names(impact.affected) })];
  if (impact.lastHolder.length > 0)
    texts.unshift(translate('sync.security.lastHolder', { names: names(impact.lastHolder) }));
  return texts;
}
