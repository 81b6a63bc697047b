// The rules of the logs page: which entries a filter keeps and in which order, the text the
// "Copy log" button puts on the clipboard, the time shown on a row and the remembered tab.
import { formatDayMonth, formatTimeSeconds } from '../i18n/format';
import { readJsonPref, writeJsonPref } from '../lib/prefs';
import type { LogLevel } from '../lib/log';
import { matchesQuery } from '../components/SearchField';

export type LevelFilter = 'all' | 'problems';
export type LogsTab = 'connections' | 'sync';

export interface FilterableEntry {
  at: number;
  level: LogLevel;
  message: string;
  alias?: string | null;
  detail?: string;
}

// Newest first; among equal times the entry later in the list (the later one logged) comes first.
export function filterLog<E extends FilterableEntry>(entries: readonly E[], level: LevelFilter, query: string): E[] {
  return entries
    .map((entry, index) => ({ entry, index }))
    .filter(
      ({ entry }) =>
        (level === 'all' || entry.level !== 'info') && matchesQuery(query, [entry.message, entry.detail, entry.alias]),
    )
    .sort((a, b) => b.entry.at - a.entry.at || b.index - a.index)
    .map(({ entry }) => entry);
}

// Oldest first, one line per entry, times in UTC so the text reads the same on every machine.
export function logText(entries: readonly FilterableEntry[]): string {
  return entries
    .map((entry, index) => ({ entry, index }))
    .sort((a, b) => a.entry.at - b.entry.at || a.index - b.index)
    .map(({ entry }) => {
      let line = `${new Date(entry.at).toISOString()} ${entry.level.toUpperCase()}`;
      if (entry.alias) line += ` [${entry.alias}]`;
      line += ` ${entry.message}`;
      if (entry.detail) line += ` — ${entry.detail}`;
      return line;
    })
    .join('\n');
}

const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

// Today's entries show the time with seconds; older ones day and month first.
export function rowTime(at: number, now: number = Date.now()): string {
  const time = formatTimeSeconds(at);
  return sameDay(new Date(at), new Date(now)) ? time : `${formatDayMonth(at)} ${time}`;
}

export const LOGS_TAB_KEY = 'connections.logsTab';

export function readLogsTab(): LogsTab {
  return readJsonPref(LOGS_TAB_KEY) === 'sync' ? 'sync' : 'connections';
}

export function writeLogsTab(tab: LogsTab): void {
  writeJsonPref(LOGS_TAB_KEY, tab);
}
