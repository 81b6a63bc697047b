// The SSH sessions: one record per alias with the connection flow, the prompts waiting for an
// answer and the last refused changed host key. Held for the life of the page and never
// persisted.
import { hostListStore } from '../hosts/store';
import { sshApi } from '../lib/api';
import { errorSentence, kindOf, sshErrorPhrase, type ErrorPhrase } from '../lib/errors';
import { appendLog } from '../lib/log';
import { createStore, useStore } from '../lib/store';
import type { ErrorRecord, PromptAnswer, SessionEvent } from '../lib/types';

export type SessionRecord =
  | { state: 'connecting'; stage: 'connecting' | 'authenticating' }
  | { state: 'connected'; sessionId: number }
  // `settings`: the host as the list had it when the attempt began (JSON), so that the failure
  // goes once the file says something else about the host; `fromConfig`: the file itself was
  // refused, and any new reading of it may have mended that.
  | ({ state: 'error'; settings?: string; fromConfig?: boolean } & ErrorPhrase);

// A prompt is the core's session event, kept as it came.
export type Prompt = Exclude<SessionEvent, { type: 'stage' }>;

export type HostKeyChangedNotice = ErrorRecord & { alias: string };

export interface SessionState {
  sessions: ReadonlyMap<string, SessionRecord>;
  // Oldest first, whatever alias each belongs to.
  prompts: readonly Prompt[];
  hostKeyChanged: HostKeyChangedNotice | null;
}

export function initialSessions(): SessionState {
  return { sessions: new Map(), prompts: [], hostKeyChanged: null };
}

export const sessionStore = createStore<SessionState>(initialSessions());

function update(change: (state: SessionState) => Partial<SessionState>): void {
  sessionStore.set((state) => ({ ...state, ...change(state) }));
}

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
      message: (t) => t('workspace.hostKeyPending'),
      detail: `${event.algorithm} ${event.fingerprint}`,
    });
  }
  update((state) => ({ prompts: [...state.prompts, event] }));
}

async function runConnect(alias: string): Promise<number> {
  setSession(alias, { state: 'connecting', stage: 'connecting' });
  const host = hostListStore.get().hosts?.hosts.find((entry) => entry.alias === alias);
  const settings = host ? JSON.stringify(host) : undefined;
  appendLog({
    level: 'info',
    alias,
    message: host
      ? (t) => t('workspace.connectingTo', { host: host.hostname, port: host.port })
      : (t) => t('workspace.connecting'),
  });
  try {
    const { sessionId, created } = await sshApi.connect(alias, (event) => onSessionEvent(alias, event));
    setSession(alias, { state: 'connected', sessionId });
    appendLog({ level: 'info', alias, message: (t) => t(created ? 'workspace.connected' : 'workspace.reused') });
    return sessionId;
  } catch (rejection) {
    if (kindOf(rejection) === 'hostKeyChanged') {
      update(() => ({ hostKeyChanged: { ...(rejection as ErrorRecord), alias } }));
    }
    const failure = sshErrorPhrase(rejection);
    // invalidName on connecting is the config refusing what it says about the host.
    setSession(alias, {
      state: 'error',
      ...failure,
      settings,
      ...(kindOf(rejection) === 'invalidName' ? { fromConfig: true } : {}),
    });
    const cancelled = kindOf(rejection) === 'cancelled';
    appendLog({
      level: cancelled ? 'warn' : 'error',
      alias,
      message: cancelled ? (t) => t('workspace.cancelled') : (t) => errorSentence(failure, t),
      ...(failure.detail ? { detail: failure.detail } : {}),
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
  update(() => ({ hostKeyChanged: null }));
}

// Told of every alias the user disconnects, right after its record goes: views that show
// something of the host's session let it go.
const disconnectListeners = new Set<(alias: string) => void>();

export function onDisconnect(listener: (alias: string) => void): () => void {
  disconnectListeners.add(listener);
  return () => disconnectListeners.delete(listener);
}

// The alias's terminal tabs stay; each shows its end when its output channel reports the exit.
export async function disconnectHost(alias: string): Promise<void> {
  const record = sessionStore.get().sessions.get(alias);
  const sent = record?.state === 'connected' ? sshApi.disconnect(record.sessionId).catch(() => null) : null;
  if (record) appendLog({ level: 'info', alias, message: (t) => t('workspace.disconnected') });
  setSession(alias, null);
  for (const listener of [...disconnectListeners]) listener(alias);
  await sent;
}

// A failure a card shows is about the file as it was: once the host list is read again and says
// something else about the host (or the file's own refusal may be mended), the card lets it go.
let listedHosts = hostListStore.get().hosts;
hostListStore.subscribe(() => {
  const hosts = hostListStore.get().hosts;
  if (hosts === listedHosts) return;
  listedHosts = hosts;
  const stale = [...sessionStore.get().sessions].filter(([alias, record]) => {
    if (record.state !== 'error') return false;
    if (record.fromConfig) return true;
    const host = hosts?.hosts.find((entry) => entry.alias === alias);
    return record.settings !== undefined && (host === undefined || JSON.stringify(host) !== record.settings);
  });
  for (const [alias] of stale) setSession(alias, null);
});

export function useSessions<S>(select: (state: SessionState) => S): S {
  return useStore(sessionStore, select);
}
