// The workspace store: what the views share about the main view, servers and sessions, held for
// the life of the page and never persisted. This holds its navigation, the host list and the
// connection log; sessions, terminal tabs, file panes, transfers and prompts join it with their
// views.
import { sshApi } from './api';
import { isErrorRecord } from './errors';
import { createStore, useStore } from './store';
import type { SshHosts } from './types';

export const VIEWS = ['connections', 'sftp', 'platform', 'terminal', 'settings'] as const;
export type View = (typeof VIEWS)[number];

export type LogLevel = 'info' | 'warn' | 'error';

export interface LogEntry {
  id: number;
  at: number;
  level: LogLevel;
  alias: string | null;
  message: string;
  detail?: string;
}

export interface NewLogEntry {
  level: LogLevel;
  alias?: string | null;
  message: string;
  detail?: string;
  // Milliseconds since 1970; the time of appending when absent.
  at?: number;
}

export interface TerminalTab {
  key: string;
}

export interface WorkspaceState {
  view: View;
  settingsSection: string | null;
  hosts: SshHosts | null;
  hostsError: string | null;
  terminals: readonly TerminalTab[];
  activeTerminal: string | null;
  log: readonly LogEntry[];
  // The sync activity view the logs page shows, set by the sync views.
  syncLog: unknown;
  // Raised by a view after it rewrites ~/.ssh/config, so that every view showing the file reads
  // it again.
  configVersion: number;
}

export const LOG_LIMIT = 500;

export function initialWorkspace(): WorkspaceState {
  return {
    view: 'connections',
    settingsSection: null,
    hosts: null,
    hostsError: null,
    terminals: [],
    activeTerminal: null,
    log: [],
    syncLog: null,
    configVersion: 0,
  };
}

export const workspaceStore = createStore<WorkspaceState>(initialWorkspace());
let lastLogId = 0;

function update(change: Partial<WorkspaceState> | ((state: WorkspaceState) => Partial<WorkspaceState>)): void {
  workspaceStore.set((state) => ({ ...state, ...(typeof change === 'function' ? change(state) : change) }));
}

// There is no terminal view without a terminal tab.
export function showView(view: View): void {
  update((state) => ({ view: view === 'terminal' && state.terminals.length === 0 ? 'connections' : view }));
}

export function openSettings(section?: string | null): void {
  update({ view: 'settings', settingsSection: section ?? null });
}

// The message of a failure, or the failure itself as text when it has none.
function failureText(rejection: unknown): string {
  if (isErrorRecord(rejection) && String(rejection.message) !== '') return String(rejection.message);
  if (rejection instanceof Error && rejection.message !== '') return rejection.message;
  if (isErrorRecord(rejection)) return JSON.stringify(rejection);
  return String(rejection);
}

export async function loadHosts(): Promise<void> {
  try {
    const hosts = await sshApi.hosts();
    update({ hosts, hostsError: null });
  } catch (rejection) {
    update({ hostsError: failureText(rejection) });
  }
}

export function appendLog(entry: NewLogEntry): void {
  const added: LogEntry = {
    id: ++lastLogId,
    at: entry.at ?? Date.now(),
    level: entry.level,
    alias: entry.alias ?? null,
    message: entry.message,
    ...(entry.detail !== undefined ? { detail: entry.detail } : {}),
  };
  update((state) => ({ log: [...state.log, added].slice(-LOG_LIMIT) }));
}

export function clearLog(): void {
  update({ log: [] });
}

export function setSyncLog(syncLog: unknown): void {
  update({ syncLog });
}

export function bumpConfigVersion(): void {
  update((state) => ({ configVersion: state.configVersion + 1 }));
}

export function useWorkspace<S>(select: (state: WorkspaceState) => S): S {
  return useStore(workspaceStore, select);
}
