// The interface's copy of the host metadata document (groups, tags, operating system, colour,
// terminal theme and notes per host), kept by the core apart from ~/.ssh/config.
import { hostsMetaApi } from '../lib/api';
import { errorPhrase, type ErrorPhrase } from '../lib/errors';
import { EMPTY_META, hostMetaOf, isEmptyMeta, normalizeHostMeta } from './helpers';
import { createStore, useStore } from '../lib/store';
import type { HostGroup, HostMeta, HostsMeta } from '../lib/types';

export interface HostsMetaState {
  doc: HostsMeta | null;
  error: ErrorPhrase | null;
}

export const hostsMetaStore = createStore<HostsMetaState>({ doc: null, error: null });

// Not queued behind changes: the answer replaces the document when it arrives. A failure keeps
// the last document read.
export async function loadHostsMeta(): Promise<void> {
  try {
    const doc = await hostsMetaApi.get();
    hostsMetaStore.set({ doc, error: null });
  } catch (rejection) {
    hostsMetaStore.set((state) => ({ ...state, error: errorPhrase(rejection) }));
  }
}

export function useHostsMeta<S>(select: (state: HostsMetaState) => S): S {
  return useStore(hostsMetaStore, select);
}

// Every change of the document waits for the one before it, whatever its outcome, and reads the
// document only when its turn comes, so quick changes apply each to the result of the last.
let changes: Promise<unknown> = Promise.resolve();

function enqueue<T>(change: (doc: HostsMeta | null) => Promise<[HostsMeta, T]>): Promise<T> {
  const run = changes.then(async () => {
    const [doc, result] = await change(hostsMetaStore.get().doc);
    hostsMetaStore.set({ doc, error: null });
    return result;
  });
  changes = run.catch(() => undefined);
  return run;
}

const sent = (meta: HostMeta): HostMeta | null => (isEmptyMeta(meta) ? null : normalizeHostMeta(meta));

export function setHostMeta(alias: string, meta: HostMeta): Promise<void> {
  return enqueue(async () => [await hostsMetaApi.setHost(alias, sent(meta)), undefined]);
}

export function patchHostMeta(alias: string, patch: Partial<HostMeta>): Promise<void> {
  return enqueue(async (doc) => {
    const meta = { ...EMPTY_META, ...hostMetaOf(doc, alias), ...patch };
    return [await hostsMetaApi.setHost(alias, sent(meta)), undefined];
  });
}

export function removeHostMeta(alias: string): Promise<void> {
  return enqueue(async () => [await hostsMetaApi.setHost(alias, null), undefined]);
}

export function renameHostMeta(oldAlias: string, newAlias: string, meta: HostMeta): Promise<void> {
  return enqueue(async () => {
    await hostsMetaApi.setHost(newAlias, sent(meta));
    return [await hostsMetaApi.setHost(oldAlias, null), undefined];
  });
}

// The core gives the new group its id: the created group is the first one of the answer whose
// id was not there before.
export function createGroup(name: string, color: string | null): Promise<HostGroup> {
  return enqueue(async (doc) => {
    const groups = doc?.groups ?? [];
    const known = new Set(groups.map((group) => group.id));
    const answer = await hostsMetaApi.setGroups([...groups, { id: '', name: name.trim(), color }]);
    const created = answer.groups.find((group) => !known.has(group.id));
    if (!created) throw new Error('group was not created');
    return [answer, created];
  });
}

export function updateGroup(id: string, changes: { name?: string; color: string | null }): Promise<void> {
  return enqueue(async (doc) => {
    const groups = (doc?.groups ?? []).map((group) =>
      group.id === id ? { ...group, name: changes.name?.trim() ?? group.name, color: changes.color } : group,
    );
    return [await hostsMetaApi.setGroups(groups), undefined];
  });
}

export function deleteGroup(id: string): Promise<void> {
  return enqueue(async (doc) => [
    await hostsMetaApi.setGroups((doc?.groups ?? []).filter((group) => group.id !== id)),
    undefined,
  ]);
}
