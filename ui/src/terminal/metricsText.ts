// How the status bar writes the metrics: gigabytes and megabits with a precision that follows
// the size, uptime in its largest unit, the logged-in users, and the CPU sparkline.
import { compareText, formatFixed } from '../i18n/format';
import type { Language } from '../i18n/locale';
import type { Translator } from '../i18n/lookup';
import type { HostStats } from '../lib/types';

const KB_PER_GB = 1048576;

export function digitsFor(value: number): number {
  if (value < 10) return 2;
  if (value < 100) return 1;
  return 0;
}

export const percentText = (value: number) => String(Math.round(Math.min(100, Math.max(0, value))));

// Used and free take the precision of their total.
export function gigabytes(totalKb: number, ...partsKb: number[]): string[] {
  const total = totalKb / KB_PER_GB;
  const digits = digitsFor(total);
  return [total, ...partsKb.map((kb) => kb / KB_PER_GB)].map((value) => formatFixed(value, digits));
}

export function megabits(bitsPerSecond: number): string {
  const value = bitsPerSecond / 1000000;
  return formatFixed(value, digitsFor(value));
}

export function uptimeShort(seconds: number, t: Translator): string {
  const minutes = Math.floor(seconds / 60);
  if (minutes >= 1440) return t('terminal.statusBar.uptime.days', { count: Math.floor(minutes / 1440) });
  if (minutes >= 60) return t('terminal.statusBar.uptime.hours', { count: Math.floor(minutes / 60) });
  return t('terminal.statusBar.uptime.minutes', { count: minutes });
}

export function uptimeLong(seconds: number, t: Translator): string {
  const minutes = Math.floor(seconds / 60);
  const parts: string[] = [];
  const days = Math.floor(minutes / 1440);
  const hours = Math.floor((minutes % 1440) / 60);
  const rest = minutes % 60;
  if (days > 0) parts.push(t('terminal.statusBar.uptime.days', { count: days }));
  if (hours > 0) parts.push(t('terminal.statusBar.uptime.hours', { count: hours }));
  if (rest > 0 || parts.length === 0) parts.push(t('terminal.statusBar.uptime.minutes', { count: rest }));
  return parts.join(' ');
}

const SESSIONS_LISTED = 12;

export function usersText(sessions: HostStats['sessions'], t: Translator, language: Language) {
  const counts = new Map<string, number>();
  for (const session of sessions) counts.set(session.user, (counts.get(session.user) ?? 0) + 1);
  const names = [...counts]
    .sort(([a, countA], [b, countB]) => countB - countA || compareText(a, b, undefined, language))
    .map(([user, count]) => (count > 1 ? t('terminal.statusBar.users.userCount', { user, count }) : user))
    .join(' · ');
  const label = t('terminal.statusBar.users.label', { count: sessions.length });
  const lines = [sessions.length > 0 ? label : t('terminal.statusBar.users.none')];
  for (const session of sessions.slice(0, SESSIONS_LISTED)) {
    lines.push([session.user, session.tty, session.from, session.since].filter((part) => part).join(' · '));
  }
  if (sessions.length > SESSIONS_LISTED) {
    lines.push(t('terminal.statusBar.users.more', { count: sessions.length - SESSIONS_LISTED }));
  }
  lines.push(t('terminal.statusBar.users.hint'));
  return { label, names, tooltip: lines, summary: t('terminal.statusBar.users.summary', { label, names }) };
}

const SPARK_WIDTH = 48;
const round2 = (value: number) => Math.round(value * 100) / 100;

// Points of a 48 × 14 sparkline, the newest at the right edge.
export function sparklinePoints(history: readonly number[]): [number, number][] {
  const step = SPARK_WIDTH / 59;
  return history.map((value, index) => [
    round2(SPARK_WIDTH - (history.length - 1 - index) * step),
    round2(13 - (Math.min(100, Math.max(0, value)) / 100) * 12),
  ]);
}
