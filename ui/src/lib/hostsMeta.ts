// The interface's copy of the host metadata document (groups, tags, operating system, colour,
// terminal theme and notes per host), kept by the core apart from ~/.ssh/config.
import { hostsMetaApi } from './api';
import { errorLine } from './errors';
import { createStore, useStore } from './store';
import type { HostsMeta } from './types';

export interface HostsMetaState {
  doc: HostsMeta | null;
  error: string | null;
}

export const hostsMetaStore = createStore<HostsMetaState>({ doc: null, error: null });

// Not queued behind changes: the answer replaces the document when it arrives. A failure keeps
// the last document read.
export async function loadHostsMeta(): Promise<void> {
  try {
    const doc = await hostsMetaApi.get();
    hostsMetaStore.set({ doc, error: null });
  } catch (rejection) {
    hostsMetaStore.set((state) => ({ ...state, error: errorLine(rejection) }));
  }
}

export function useHostsMeta<S>(select: (state: HostsMetaState) => S): S {
  return useStore(hostsMetaStore, select);
}
