// The connection log the logs page shows (what connected, failed, opened or closed, newest
// last, at most LOG_LIMIT entries) and the sync activity log shown beside it while a vault exists
// on the account. Held for the life of the page and never persisted. An entry keeps how it is
// worded, not the words: the page says it in the language in force whenever it shows it.
import type { Translator } from '../i18n/lookup';
import { createStore, useStore } from './store';
import type { SyncLogEntry } from './types';

export type LogLevel = 'info' | 'warn' | 'error';

// An entry's sentence in the language of `t`.
export type LogWords = (t: Translator) => string;

export interface LogEntry {
  id: number;
  at: number;
  level: LogLevel;
  alias: string | null;
  message: LogWords;
  // The core's own message (never translated), or a fingerprint.
  detail?: string;
}

export interface NewLogEntry {
  level: LogLevel;
  alias?: string | null;
  message: LogWords;
  detail?: string;
  // Milliseconds since 1970; the time of appending when absent.
  at?: number;
}

// The tab that shows it is named by the page in the language in force.
export interface SyncLogSource {
  load: () => Promise<SyncLogEntry[]>;
  // Called after every sync status change; answers the unsubscribe.
  subscribe: (listener: () => void) => () => void;
}

export interface LogState {
  // Oldest first, whatever alias each belongs to.
  log: readonly LogEntry[];
  // The sync activity log the logs page shows, there while a vault exists on the account.
  syncLog: SyncLogSource | null;
}

export const LOG_LIMIT = 500;

export function initialLog(): LogState {
  return { log: [], syncLog: null };
}

export const logStore = createStore<LogState>(initialLog());
let lastLogId = 0;

export function appendLog(entry: NewLogEntry): void {
  const added: LogEntry = {
    id: ++lastLogId,
    at: entry.at ?? Date.now(),
    level: entry.level,
    alias: entry.alias ?? null,
    message: entry.message,
    ...(entry.detail !== undefined ? { detail: entry.detail } : {}),
  };
  logStore.set((state) => ({ ...state, log: [...state.log, added].slice(-LOG_LIMIT) }));
}

// The entries with their sentences in the language of `t`.
export function wordedLog(
  entries: readonly LogEntry[],
  t: Translator,
): (Omit<LogEntry, 'message'> & { message: string })[] {
  return entries.map((entry) => ({ ...entry, message: entry.message(t) }));
}

export function clearLog(): void {
  logStore.set((state) => ({ ...state, log: [] }));
}

export function setSyncLog(syncLog: SyncLogSource | null): void {
  logStore.set((state) => ({ ...state, syncLog }));
}

export function useLog<S>(select: (state: LogState) => S): S {
  return useStore(logStore, select);
}
