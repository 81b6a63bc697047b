// The workspace store: what the views share about the main view, servers and sessions, held for
// the life of the page and never persisted: navigation, the host list, one session record per
// alias with the connection flow, the SSH prompts waiting for an answer, the terminal tabs and
// the connection log, the file panes and the file transfers.
import type { PaneSource } from '../files/model';
import type { TransferJob } from '../files/transfers';
import { translate } from '../i18n/lookup';
import { sshApi } from './api';
import { describeSshError, isErrorRecord, kindOf } from './errors';
import { createStore, useStore } from './store';
import type { ErrorRecord, PromptAnswer, SessionEvent, SshHosts, SyncLogEntry } from './types';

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

export type SessionRecord =
  | { state: 'connecting'; stage: 'connecting' | 'authenticating' }
  | { state: 'connected'; sessionId: number }
  | { state: 'error'; text: string; detail: string };

// A prompt is the core's session event, kept as it came.
export type Prompt = Exclude<SessionEvent, { type: 'stage' }>;

export type HostKeyChangedNotice = ErrorRecord & { alias: string };

export interface TerminalTab {
  key: string;
  alias: string;
  // The session the remote terminal is opened on; replaced on reconnect.
  sessionId: number;
}

export interface WorkspaceState {
  view: View;
  settingsSection: string | null;
  hosts: SshHosts | null;
  hostsError: string | null;
  sessions: ReadonlyMap<string, SessionRecord>;
  terminals: readonly TerminalTab[];
  activeTerminal: string | null;
  // Oldest first, whatever alias each belongs to.
  prompts: readonly Prompt[];
  hostKeyChanged: HostKeyChangedNotice | null;
  log: readonly LogEntry[];
  // The sync activity log the logs page shows, there while a vault exists on the account.
  syncLog: SyncLogSource | null;
  // Raised by a view after it rewrites ~/.ssh/config, so that every view showing the file reads
  // it again.
  configVersion: number;
  // The files view's two panes and the one that commands from outside the lists go to.
  panes: readonly [PaneSource, PaneSource];
  activePane: 0 | 1;
  // A counter per source id, raised when a transfer touching that source ends.
  sourceVersions: ReadonlyMap<string, number>;
  transfers: readonly TransferJob[];
}

export const LOG_LIMIT = 500;

export function initialWorkspace(): WorkspaceState {
  return {
    view: 'connections',
    settingsSection: null,
    hosts: null,
    hostsError: null,
    sessions: new Map(),
    terminals: [],
    activeTerminal: null,
    prompts: [],
    hostKeyChanged: null,
    log: [],
    syncLog: null,
    configVersion: 0,
    panes: [{ kind: 'local' }, { kind: 'local' }],
    activePane: 0,
    sourceVersions: new Map(),
    transfers: [],
  };
}

export const workspaceStore = createStore<WorkspaceState>(initialWorkspace());
let lastLogId = 0;

export function update(change: Partial<WorkspaceState> | ((state: WorkspaceState) => Partial<WorkspaceState>)): void {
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

export interface SyncLogSource {
  title: string;
  load: () => Promise<SyncLogEntry[]>;
  // Called after every sync status change; answers the unsubscribe.
  subscribe: (listener: () => void) => () => void;
}

export function setSyncLog(syncLog: SyncLogSource | null): void {
  update({ syncLog });
}

export function bumpConfigVersion(): void {
  update((state) => ({ configVersion: state.configVersion + 1 }));
}

// ---- Sessions ----------------------------------------------------------------------------

function setSession(alias: string, record: SessionRecord | null): void {
  update((state) => {
    const sessions = new Map(state.sessions);
    if (record) sessions.set(alias, record);
    else sessions.delete(alias);
    return { sessions };
  });
}

function onSessionEvent(alias: string, event: SessionEvent): void {
  if (event.type === 'stage') {
    // The record becomes connected only with the command's answer.
    if (event.stage !== 'connected') setSession(alias, { state: 'connecting', stage: event.stage });
    return;
  }
  if (event.type === 'hostKey') {
    appendLog({
      level: 'warn',
      alias,
      message: translate('workspace.hostKeyPending'),
      detail: `${event.algorithm} ${event.fingerprint}`,
    });
  }
  update((state) => ({ prompts: [...state.prompts, event] }));
}

async function runConnect(alias: string): Promise<number> {
  setSession(alias, { state: 'connecting', stage: 'connecting' });
  const host = workspaceStore.get().hosts?.hosts.find((entry) => entry.alias === alias);
  appendLog({
    level: 'info',
    alias,
    message: host
      ? translate('workspace.connectingTo', { host: host.hostname, port: host.port })
      : translate('workspace.connecting'),
  });
  try {
    const { sessionId, created } = await sshApi.connect(alias, (event) => onSessionEvent(alias, event));
    setSession(alias, { state: 'connected', sessionId });
    appendLog({ level: 'info', alias, message: translate(created ? 'workspace.connected' : 'workspace.reused') });
    return sessionId;
  } catch (rejection) {
    if (kindOf(rejection) === 'hostKeyChanged') {
      update({ hostKeyChanged: { ...(rejection as ErrorRecord), alias } });
    }
    const { text, detail } = describeSshError(rejection);
    setSession(alias, { state: 'error', text, detail });
    const cancelled = kindOf(rejection) === 'cancelled';
    appendLog({
      level: cancelled ? 'warn' : 'error',
      alias,
      message: cancelled ? translate('workspace.cancelled') : text,
      ...(detail ? { detail } : {}),
    });
    throw rejection;
  }
}

// The connect in flight per alias: every caller of one alias shares one ssh_connect and its
// prompts.
const connectsInFlight = new Map<string, Promise<number>>();

// Answers the session id. The core hands back a session of the alias that is still open, so
// callers connect every time they need one without looking at the record first.
export function connectHost(alias: string): Promise<number> {
  const pending = connectsInFlight.get(alias);
  if (pending) return pending;
  const connect = runConnect(alias).finally(() => connectsInFlight.delete(alias));
  connectsInFlight.set(alias, connect);
  return connect;
}

// The answer is { accept } for a host key and { values } for the other prompts.
export async function answerPrompt(promptId: number, answer: PromptAnswer): Promise<void> {
  update((state) => ({ prompts: state.prompts.filter((prompt) => prompt.promptId !== promptId) }));
  try {
    await sshApi.answer(promptId, answer);
  } catch {
    // The prompt is gone from the queue either way.
  }
}

export function dismissHostKeyChanged(): void {
  update({ hostKeyChanged: null });
}

// The alias's terminal tabs stay; each shows its end when its output channel reports the exit.
// Its file panes go back to this computer.
export async function disconnectHost(alias: string): Promise<void> {
  const record = workspaceStore.get().sessions.get(alias);
  const sent = record?.state === 'connected' ? sshApi.disconnect(record.sessionId).catch(() => null) : null;
  if (record) appendLog({ level: 'info', alias, message: translate('workspace.disconnected') });
  setSession(alias, null);
  update((state) => {
    const onHost = (source: PaneSource) => source.kind === 'sftp' && source.alias === alias;
    if (!state.panes.some(onHost)) return {};
    const panes = state.panes.map((source) => (onHost(source) ? { kind: 'local' as const } : source));
    return { panes: [panes[0], panes[1]] as const };
  });
  await sent;
}

// ---- Terminal tabs -----------------------------------------------------------------------

export function randomKey(): string {
  // A version 4 UUID; built from random bytes since randomUUID needs a secure context.
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// Connects, then adds the tab and shows it; a failed connect adds no tab. Answers the key.
export async function openTerminal(alias: string): Promise<string> {
  const sessionId = await connectHost(alias);
  const key = randomKey();
  update((state) => ({
    terminals: [...state.terminals, { key, alias, sessionId }],
    activeTerminal: key,
    view: 'terminal',
  }));
  appendLog({ level: 'info', alias, message: translate('workspace.terminalOpened') });
  return key;
}

export function activateTerminal(key: string): void {
  update((state) => (state.terminals.some((tab) => tab.key === key) ? { activeTerminal: key, view: 'terminal' } : {}));
}

// Answers the session id now stored in the tab, or null when there is no such tab.
export async function reconnectTerminal(key: string): Promise<number | null> {
  const tab = workspaceStore.get().terminals.find((entry) => entry.key === key);
  if (!tab) return null;
  const sessionId = await connectHost(tab.alias);
  update((state) => ({
    terminals: state.terminals.map((entry) => (entry.key === key ? { ...entry, sessionId } : entry)),
  }));
  return sessionId;
}

export function closeTerminal(key: string): void {
  const { terminals } = workspaceStore.get();
  const index = terminals.findIndex((tab) => tab.key === key);
  if (index === -1) return;
  inputSenders.delete(key);
  const alias = terminals[index].alias;
  update((state) => {
    const left = state.terminals.filter((tab) => tab.key !== key);
    let activeTerminal = state.activeTerminal;
    // The tab that moves into the closed one's place, or the last one.
    if (activeTerminal === key) activeTerminal = (left[index] ?? left[left.length - 1])?.key ?? null;
    const view = state.view === 'terminal' && left.length === 0 ? 'connections' : state.view;
    return { terminals: left, activeTerminal, view };
  });
  appendLog({ level: 'info', alias, message: translate('workspace.terminalClosed') });
}

// A tab's label: its alias, numbered among the alias's tabs when it has several.
export function terminalLabels(terminals: readonly TerminalTab[]): Map<string, string> {
  const counts = new Map<string, number>();
  for (const tab of terminals) counts.set(tab.alias, (counts.get(tab.alias) ?? 0) + 1);
  const seen = new Map<string, number>();
  const labels = new Map<string, string>();
  for (const tab of terminals) {
    const n = (seen.get(tab.alias) ?? 0) + 1;
    seen.set(tab.alias, n);
    labels.set(tab.key, counts.get(tab.alias) === 1 ? tab.alias : `${tab.alias} (${n})`);
  }
  return labels;
}

// The input registry: a sender per tab key that writes text to the tab's remote terminal. A
// sender stays until its tab closes or a later open of the tab replaces it.
export type TerminalSender = (text: string) => void;
const inputSenders = new Map<string, TerminalSender>();
const inputWaiters = new Set<() => void>();

export function registerTerminalInput(key: string, sender: TerminalSender): void {
  inputSenders.set(key, sender);
  for (const waiter of [...inputWaiters]) waiter();
}

export const TERMINAL_INPUT_WAIT_MS = 15000;

export function waitForTerminalInput(key: string, limitMs = TERMINAL_INPUT_WAIT_MS): Promise<boolean> {
  if (inputSenders.has(key)) return Promise.resolve(true);
  return new Promise((resolve) => {
    const finish = (found: boolean) => {
      clearTimeout(timer);
      inputWaiters.delete(check);
      resolve(found);
    };
    const check = () => {
      if (inputSenders.has(key)) finish(true);
    };
    const timer = setTimeout(() => finish(false), limitMs);
    inputWaiters.add(check);
  });
}

export function sendToTerminal(key: string, text: string): boolean {
  const sender = inputSenders.get(key);
  if (!sender) return false;
  sender(text);
  return true;
}

export function useWorkspace<S>(select: (state: WorkspaceState) => S): S {
  return useStore(workspaceStore, select);
}
