// The host list read from ~/.ssh/config and the last failure to read it. Held for the life of
// the page and never persisted.
import { sshApi } from '../lib/api';
import { errorPhrase, type ErrorPhrase } from '../lib/errors';
import { createStore, useStore } from '../lib/store';
import type { SshHosts } from '../lib/types';

export interface HostListState {
  hosts: SshHosts | null;
  hostsError: ErrorPhrase | null;
  // Raised by a view after it rewrites ~/.ssh/config, so that every view showing the file reads
  // it again.
  configVersion: number;
}

export function initialHostList(): HostListState {
  return { hosts: null, hostsError: null, configVersion: 0 };
}

export const hostListStore = createStore<HostListState>(initialHostList());

export async function loadHosts(): Promise<void> {
  try {
    const hosts = await sshApi.hosts();
    hostListStore.set((state) => ({ ...state, hosts, hostsError: null }));
  } catch (rejection) {
    hostListStore.set((state) => ({ ...state, hostsError: errorPhrase(rejection) }));
  }
}

export function bumpConfigVersion(): void {
  hostListStore.set((state) => ({ ...state, configVersion: state.configVersion + 1 }));
}

export function useHostList<S>(select: (state: HostListState) => S): S {
  return useStore(hostListStore, select);
}
