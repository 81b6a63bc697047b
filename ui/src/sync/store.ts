// The sync engine as the page knows it: the status the core last reported, the progress of the
// run under way and the failure of the last load. The core owns the vault and the runs; this
// store follows its subscription and reloads after every command that failed, so the page never
// keeps a status that a failed command may have changed.
import { loadTerminalSettings } from '../terminal/settings';
import { onAccountChange } from '../account/store';
import { syncApi } from '../lib/api';
import { errorPhrase, type ErrorPhrase } from '../lib/errors';
import { loadHostsMeta } from '../hosts/meta';
import { createStore, useStore } from '../lib/store';
import type {
  MissingAction,
  ResolveChoice,
  SyncEvent,
  SyncItemKind,
  SyncPolicy,
  SyncStatus,
  SyncUnlock,
} from '../lib/types';
import { bumpConfigVersion, loadHosts } from '../hosts/store';
import { setSyncLog, type SyncLogSource } from '../lib/log';

export type SyncStage = 'pull' | 'apply' | 'push';

export interface SyncProgress {
  stage: SyncStage;
  done: number;
  total: number;
}

export interface SyncState {
  view: SyncStatus | null;
  loadError: ErrorPhrase | null;
  progress: SyncProgress | null;
}

export function initialSync(): SyncState {
  return { view: null, loadError: null, progress: null };
}

export const syncStore = createStore<SyncState>(initialSync());

export function useSync<S>(select: (state: SyncState) => S): S {
  return useStore(syncStore, select);
}

function update(change: Partial<SyncState>): void {
  syncStore.set((state) => ({ ...state, ...change }));
}

// A vault exists on this account: the statuses in which the sync views and the log source show.
const ACTIVE = new Set<SyncStatus['status']>(['idle', 'syncing', 'offline', 'error', 'locked']);

export function isActiveStatus(status: SyncStatus['status']): boolean {
  return ACTIVE.has(status);
}

// ---- The sync log source of the logs page -----------------------------------------------

export type { SyncLogSource };

const logListeners = new Set<() => void>();

export function onSyncLog(listener: () => void): () => void {
  logListeners.add(listener);
  return () => logListeners.delete(listener);
}

function syncLogSource(): SyncLogSource {
  return { load: () => syncApi.log(), subscribe: onSyncLog };
}

// ---- Status handling ----------------------------------------------------------------------

export function applySyncStatus(next: SyncStatus): void {
  const previous = syncStore.get().view;
  syncStore.set((state) => ({
    view: next,
    loadError: null,
    progress: next.status === 'syncing' ? state.progress : null,
  }));
  const active = isActiveStatus(next.status);
  if (previous === null || isActiveStatus(previous.status) !== active) setSyncLog(active ? syncLogSource() : null);
  // A run that has just succeeded may have written the config, the host metadata and the
  // terminal settings; the first status after page start is no such run.
  if (previous !== null && next.lastSyncAt !== null && next.lastSyncAt !== previous.lastSyncAt) {
    void loadHosts();
    void loadHostsMeta();
    void loadTerminalSettings();
    bumpConfigVersion();
  }
  for (const listener of [...logListeners]) listener();
}

// The status the last event brought, and how many came. The subscription and the answer to a
// status read travel apart: an answer that was on its way while an event came may have been read
// before the change the event reports (a vault found just after sign-in), and must not be put
// over it. Such an answer is read again unless it says what the event said.
let statusEvents = 0;
let lastEventStatus = '';
// Reads of the status asked for again because events kept bringing something else; after them
// the events' view stands.
const LOAD_ATTEMPTS = 3;

export function applySyncEvent(event: SyncEvent): void {
  if (event.type === 'state') {
    statusEvents += 1;
    lastEventStatus = JSON.stringify(event.state);
    applySyncStatus(event.state);
  } else {
    update({ progress: { stage: event.stage, done: event.done, total: event.total } });
  }
}

export async function loadSync(): Promise<void> {
  try {
    for (let attempt = 0; attempt < LOAD_ATTEMPTS; attempt += 1) {
      const seen = statusEvents;
      const status = await syncApi.state();
      if (statusEvents === seen || JSON.stringify(status) === lastEventStatus) {
        applySyncStatus(status);
        return;
      }
    }
  } catch (rejection) {
    update({ loadError: errorPhrase(rejection) });
  }
}

// The subscription is made once per page life and never cancelled; a failed one only leaves its
// failure in the store.
let started = false;

export function startSyncStore(): void {
  if (started) return;
  started = true;
  syncApi.subscribe(applySyncEvent).catch((rejection: unknown) => update({ loadError: errorPhrase(rejection) }));
  void loadSync();
  onAccountChange(() => void loadSync());
}

export async function runSyncCommand(command: () => Promise<SyncStatus>): Promise<SyncStatus> {
  try {
    const status = await command();
    applySyncStatus(status);
    return status;
  } catch (rejection) {
    await loadSync();
    throw rejection;
  }
}

export const syncNow = () => runSyncCommand(() => syncApi.now());
export const unlockVault = (request: SyncUnlock) => runSyncCommand(() => syncApi.unlock(request));
export const lockVault = () => runSyncCommand(() => syncApi.lock());
export const setAutoSync = (enabled: boolean) => runSyncCommand(() => syncApi.setAuto(enabled));
export const resetVault = () => runSyncCommand(() => syncApi.resetVault());

// Answers the recovery phrase, which the caller shows once and then forgets.
export async function setupVault(password: string): Promise<string> {
  const { state, recoveryPhrase } = await syncApi.setup(password);
  applySyncStatus(state);
  return recoveryPhrase;
}

// ---- Item decisions -----------------------------------------------------------------------

export const setItemPolicy = (kind: SyncItemKind, name: string, policy: SyncPolicy) =>
  runSyncCommand(() => syncApi.setPolicy(kind, name, policy));
export const resolveConflict = (itemId: string, choice: ResolveChoice, revision: number, text?: string) =>
  runSyncCommand(() => syncApi.resolve(itemId, choice, revision, text));
export const handleMissing = (itemId: string, action: MissingAction) =>
  runSyncCommand(() => syncApi.missing(itemId, action));
