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

// ---- Reads of the file by other views -----------------------------------------------------------

// A view that reads ~/.ssh/config itself (the editor, the host drawer) and is told when another
// view read it: `read` is whether that read succeeded.
export type ConfigReadListener = (read: boolean) => void;
const configReadListeners = new Set<ConfigReadListener>();

export function onConfigRead(listener: ConfigReadListener): () => void {
  configReadListeners.add(listener);
  return () => configReadListeners.delete(listener);
}

/**
 * Called by a view after it read the file, with whether it could (and the listener it registered,
 * which is not told of its own read), and why it could not. Every view that shows the file's state
 * then reads it again where what it shows is no longer so: the host list when it shows a reason
 * the file now reads past, another reason than the file now fails for, or none where the file now
 * fails; the other views by their listeners. The host list tells the others only when what it
 * shows turns, so that no two views read each other's reads without end.
 */
export function configWasRead(
  read: boolean,
  source: ConfigReadListener | null = null,
  failure: ErrorPhrase | null = null,
): void {
  const shown = hostListStore.get();
  const shownFailing = showsFailure(shown);
  if (shownFailing !== null && (read === shownFailing || (!read && failure !== null && !sameReason(shown, failure))))
    void loadHosts();
  for (const listener of [...configReadListeners]) if (listener !== source) listener(read);
}

// Whether the list shows the failure `failure` says: the same words about the same file.
function sameReason({ hosts, hostsError }: HostListState, failure: ErrorPhrase): boolean {
  const shown = hostsError ?? (hosts?.configError ? errorPhrase(hosts.configError) : null);
  if (shown === null) return false;
  const said = (phrase: ErrorPhrase) => JSON.stringify([phrase.phrase, phrase.file ?? null, phrase.line ?? null]);
  return said(shown) === said(failure);
}

// Whether the list shows that the file could not be read; nothing before its first answer.
function showsFailure({ hosts, hostsError }: HostListState): boolean | null {
  if (hosts === null && hostsError === null) return null;
  return hostsError !== null || (hosts?.configError ?? null) !== null;
}

export async function loadHosts(): Promise<void> {
  const before = showsFailure(hostListStore.get());
  try {
    const answer = await sshApi.hosts();
    // `Host ""` is a line ssh refuses (the answer names it among the refused lines), and the
    // empty alias the list still holds for it names nothing anyone could connect to: no view
    // lists a host without a name.
    const hosts = { ...answer, hosts: answer.hosts.filter((host) => host.alias !== '') };
    hostListStore.set((state) => ({ ...state, hosts, hostsError: null }));
  } catch (rejection) {
    hostListStore.set((state) => ({ ...state, hostsError: errorPhrase(rejection) }));
  }
  // The file came to read, or stopped: the views that read it themselves read it again.
  const after = showsFailure(hostListStore.get());
  if (before !== null && after !== before) for (const listener of [...configReadListeners]) listener(!after);
}

export function bumpConfigVersion(): void {
  hostListStore.set((state) => ({ ...state, configVersion: state.configVersion + 1 }));
}

export function useHostList<S>(select: (state: HostListState) => S): S {
  return useStore(hostListStore, select);
}
