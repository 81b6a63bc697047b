// The application information, loaded from the core at most once per page life. In a plain
// browser there is no core: the state says so at once and nothing is sent.
import { useEffect } from 'react';

import { formatLongDate } from '../i18n/format';
import { translate } from '../i18n/lookup';
import { getAppInfo } from './api';
import { hasCore } from './host';
import { links } from './links';
import { createStore, useStore } from './store';
import type { AppInfo } from './types';

export interface AppInfoState {
  info: AppInfo | null;
  failed: boolean;
  unavailable: boolean;
}

export const appInfoStore = createStore<AppInfoState>({ info: null, failed: false, unavailable: false });
let started = false;

export function loadAppInfo(): void {
  if (started) return;
  started = true;
  if (!hasCore()) {
    appInfoStore.set({ info: null, failed: false, unavailable: true });
    return;
  }
  getAppInfo().then(
    (info) => appInfoStore.set({ info, failed: false, unavailable: false }),
    () => appInfoStore.set({ info: null, failed: true, unavailable: false }),
  );
}

// The first use starts the load.
export function useAppInfo(): AppInfoState {
  useEffect(loadAppInfo, []);
  return useStore(appInfoStore, (state) => state);
}

const OS_NAMES: Record<string, string> = { windows: 'Windows', macos: 'macOS', linux: 'Linux' };
const ARCH_NAMES: Record<string, string> = { x86_64: 'x64', aarch64: 'arm64', x86: 'x86', arm: 'arm' };

function ownName(names: Record<string, string>, value: string): string {
  return Object.hasOwn(names, value) ? names[value] : value;
}

// "Linux · x64"; values the table does not know are shown as they come.
export function formatSystem(info: Pick<AppInfo, 'os' | 'arch'>): string {
  return `${ownName(OS_NAMES, info.os)} · ${ownName(ARCH_NAMES, info.arch)}`;
}

export function isKnownCommit(commit: string): boolean {
  return /^[0-9a-f]{7,64}$/i.test(commit);
}

export function commitUrl(info: Pick<AppInfo, 'commit'>): string | null {
  return isKnownCommit(info.commit) ? `${links.repository}/commit/${info.commit.toLowerCase()}` : null;
}

// A day "YYYY-MM-DD" as the long date of the language in force; a text that is no calendar day
// is shown as it stands. Noon UTC keeps the day the same in every time zone.
export function formatBuildDate(buildDate: string): string {
  if (buildDate === '') return translate('about.unknown');
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(buildDate);
  if (!match) return buildDate;
  const date = new Date(`${buildDate}T12:00:00Z`);
  if (Number.isNaN(date.getTime()) || date.getUTCDate() !== Number(match[3])) return buildDate;
  return formatLongDate(date);
}

export interface SupportRow {
  label: string;
  value: string;
}

// The plain-text block the user copies for support; labels in the language in force.
export function supportText(info: AppInfo | null, extraRows: readonly SupportRow[] = []): string {
  const rows: SupportRow[] = [];
  if (info) {
    const commit = isKnownCommit(info.commit)
      ? `${info.commit}${info.dirty ? '-dirty' : ''}`
      : translate('about.unknown');
    rows.push(
      { label: translate('about.version'), value: info.version },
      { label: translate('about.commit'), value: commit },
      {
        label: translate('about.buildDate'),
        value: info.buildDate === '' ? translate('about.unknown') : info.buildDate,
      },
      { label: translate('about.system'), value: formatSystem(info) },
    );
  } else {
    rows.push({ label: translate('about.version'), value: translate('about.unknown') });
  }
  rows.push(...extraRows);
  return [info ? info.name : translate('app.name'), ...rows.map((row) => `${row.label}: ${row.value}`)].join('\n');
}
