// The pages of the connections view, the one shown (kept in local storage) and the count of new
// errors on the logs entry.
import { readJsonPref, writeJsonPref } from '../lib/prefs';
import { createStore, useStore } from '../lib/store';
import type { LogEntry } from '../lib/workspace';

// The pages the navigation lists, in its order. Diagnostics and the configuration editor join
// as they are built.
export const CONNECTIONS_PAGES = ['hosts', 'keychain', 'forwarding', 'snippets', 'knownHosts', 'logs'] as const;
export type ConnectionsPage = (typeof CONNECTIONS_PAGES)[number];

// The pages that stay made while others are shown, keeping their search, open group and draft.
export const LIVING_PAGES: readonly ConnectionsPage[] = ['hosts'];

export const PAGE_STORAGE_KEY = 'connections.page';

// A stored value that is not one of the listed pages reads as the hosts page.
export function storedPage(value: unknown, listed: readonly string[] = CONNECTIONS_PAGES): ConnectionsPage {
  return typeof value === 'string' && listed.includes(value) ? (value as ConnectionsPage) : 'hosts';
}

export interface ConnectionsState {
  page: ConnectionsPage;
  // The newest connection-log entry seen: errors up to it no longer count on the logs entry.
  seenLogId: number;
}

export const connectionsStore = createStore<ConnectionsState>({ page: 'hosts', seenLogId: 0 });

export function useConnections<S>(select: (state: ConnectionsState) => S): S {
  return useStore(connectionsStore, select);
}

const newestId = (log: readonly LogEntry[]) => (log.length > 0 ? log[log.length - 1].id : 0);

// Called when the view is made: the stored page, and the log as it stands counts as seen.
export function startConnections(log: readonly LogEntry[]): void {
  connectionsStore.set({ page: storedPage(readJsonPref(PAGE_STORAGE_KEY)), seenLogId: newestId(log) });
}

export function showConnectionsPage(page: ConnectionsPage): void {
  connectionsStore.set((state) => ({ ...state, page }));
  writeJsonPref(PAGE_STORAGE_KEY, page);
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
