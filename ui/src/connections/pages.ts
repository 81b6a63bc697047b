// The pages of the connections view, the one shown (kept in local storage) and the count of new
// errors on the logs entry.
import { platform, type Platform } from '../lib/platform';
import { readJsonPref, writeJsonPref } from '../lib/prefs';
import { createStore, useStore } from '../lib/store';
import type { LogEntry } from '../lib/log';

// The pages the navigation lists, in its order.
export const CONNECTIONS_PAGES = [
  'hosts',
  'keychain',
  'forwarding',
  'snippets',
  'knownHosts',
  'diagnostics',
  'logs',
  'wt',
] as const;
// The `~/.ssh/config` editor has no entry of its own: it is reached from the hosts page and the
// host editor, and the hosts entry stands for it.
export type ConnectionsPage = (typeof CONNECTIONS_PAGES)[number] | 'config';

// Pages there is nothing for elsewhere: neither listed nor reachable from a stored value.
const WINDOWS_ONLY: readonly ConnectionsPage[] = ['wt'];

export function listedPages(on: Platform = platform): ConnectionsPage[] {
  return CONNECTIONS_PAGES.filter((page) => on === 'windows' || !WINDOWS_ONLY.includes(page));
}

// The pages that stay made while others are shown, keeping their search, open group and draft.
export const LIVING_PAGES: readonly ConnectionsPage[] = ['hosts', 'config'];

export const PAGE_STORAGE_KEY = 'connections.page';

// A stored value that is not one of the listed pages reads as the hosts page.
export function storedPage(value: unknown, listed: readonly string[] = [...listedPages(), 'config']): ConnectionsPage {
  return typeof value === 'string' && listed.includes(value) ? (value as ConnectionsPage) : 'hosts';
}

// What the host editor drawer is open for.
export type HostEditorRequest = { mode: 'new' } | { mode: 'edit'; alias: string };

export interface ConnectionsState {
  page: ConnectionsPage;
  hostEditor: HostEditorRequest | null;
  // The newest connection-log entry seen: errors up to it no longer count on the logs entry.
  seenLogId: number;
}

export const connectionsStore = createStore<ConnectionsState>({ page: 'hosts', hostEditor: null, seenLogId: 0 });

export function useConnections<S>(select: (state: ConnectionsState) => S): S {
  return useStore(connectionsStore, select);
}

const newestId = (log: readonly LogEntry[]) => (log.length > 0 ? log[log.length - 1].id : 0);

// Called when the view is made: the stored page, and the log as it stands counts as seen.
export function startConnections(log: readonly LogEntry[]): void {
  connectionsStore.set({
    page: storedPage(readJsonPref(PAGE_STORAGE_KEY)),
    hostEditor: null,
    seenLogId: newestId(log),
  });
}

export function showConnectionsPage(page: ConnectionsPage): void {
  connectionsStore.set((state) => ({ ...state, page }));
  writeJsonPref(PAGE_STORAGE_KEY, page);
}

export function openHostEditor(request: HostEditorRequest): void {
  connectionsStore.set((state) => ({ ...state, hostEditor: request }));
}

export function closeHostEditor(): void {
  connectionsStore.set((state) => ({ ...state, hostEditor: null }));
}

// While the logs page is shown the remembered id follows the newest entry.
export function markLogSeen(log: readonly LogEntry[]): void {
  const seenLogId = newestId(log);
  connectionsStore.set((state) => (state.seenLogId === seenLogId ? state : { ...state, seenLogId }));
}

export function newErrorCount(log: readonly LogEntry[], seenLogId: number): number {
  return log.filter((entry) => entry.level === 'error' && entry.id > seenLogId).length;
}

export function badgeText(count: number): string {
  return count > 99 ? '99+' : String(count);
}
