// The update flow as the page knows it: the last check's answer or failure, the schedule of
// automatic checks, and the installation the core runs. The core decides whether a release is
// newer and how it can be installed; this store only follows its answers.
import { DEFAULT_SERVER, onAccountChange } from '../account/store';
import { updateApi } from '../lib/api';
import { hasCore } from '../lib/host';
import { createStore, useStore } from '../lib/store';
import { openSettings } from '../lib/navigation';
import type { InstallProgress, UpdateCheck, UpdateRelease } from '../lib/types';

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'upToDate' | 'noRelease' | 'error';

export interface UpdateError {
  kind: string;
  message: string;
  cause?: string;
}

export type InstallState =
  | { phase: 'idle' }
  | { phase: 'downloading'; downloaded: number; total: number | null }
  | { phase: 'installing' }
  | { phase: 'restarting' }
  | { phase: 'failed'; error: UpdateError };

export interface UpdateState {
  status: UpdateStatus;
  check: UpdateCheck | null;
  error: UpdateError | null;
  lastCheckedAt: number | null;
  reveal: number;
  install: InstallState;
}

export const FIRST_CHECK_MS = 5000;
export const CHECK_INTERVAL_MS = 21_600_000;

export function initialUpdate(): UpdateState {
  return { status: 'idle', check: null, error: null, lastCheckedAt: null, reveal: 0, install: { phase: 'idle' } };
}

export const updateStore = createStore<UpdateState>(initialUpdate());

export function useUpdate<S>(select: (state: UpdateState) => S): S {
  return useStore(updateStore, select);
}

function update(change: Partial<UpdateState> | ((state: UpdateState) => Partial<UpdateState>)): void {
  updateStore.set((state) => ({ ...state, ...(typeof change === 'function' ? change(state) : change) }));
}

export function checkOutcome(check: UpdateCheck): 'noRelease' | 'available' | 'upToDate' {
  if (check.latest === null) return 'noRelease';
  return check.available ? 'available' : 'upToDate';
}

// While a check runs, what the previous state showed.
export function displayedStatus(state: UpdateState): UpdateStatus {
  if (state.status !== 'checking') return state.status;
  if (state.error !== null) return 'error';
  return state.check ? checkOutcome(state.check) : 'idle';
}

export function availableRelease(state: UpdateState): UpdateRelease | null {
  return state.check?.available ? state.check.latest : null;
}

export type InstallRoute = 'automatic' | 'command' | 'page';

export function installRoute(state: UpdateState): InstallRoute {
  const check = state.check;
  if (!check || check.installKind === 'auto') return 'automatic';
  return check.manualReason === 'pacman' ? 'command' : 'page';
}

export function isInstallBusy(install: InstallState): boolean {
  return install.phase === 'downloading' || install.phase === 'installing' || install.phase === 'restarting';
}

// Whole percent of a download with a known total, else null.
export function downloadPercent(install: InstallState): number | null {
  if (install.phase !== 'downloading' || install.total === null || install.total <= 0) return null;
  return Math.min(100, Math.max(0, Math.floor((install.downloaded / install.total) * 100)));
}

export function updateErrorOf(rejection: unknown): UpdateError {
  if (typeof rejection === 'object' && rejection !== null && 'kind' in rejection) {
    const { kind, message, cause } = rejection as { kind: unknown; message?: unknown; cause?: unknown };
    const error = { kind: String(kind), message: typeof message === 'string' ? message : '' };
    return typeof cause === 'string' ? { ...error, cause } : error;
  }
  const message = rejection instanceof Error ? rejection.message : String(rejection);
  return { kind: 'other', message };
}

// ---- Checking ---------------------------------------------------------------------------------

interface RunningCheck {
  manual: boolean;
  promise: Promise<void>;
}
let running: RunningCheck | null = null;

export function checkForUpdates({ manual = false }: { manual?: boolean } = {}): Promise<void> {
  if (running) {
    if (manual) running.manual = true;
    return running.promise;
  }
  if (!manual && isInstallBusy(updateStore.get().install)) return Promise.resolve();
  const run: RunningCheck = { manual, promise: Promise.resolve() };
  running = run;
  update({ status: 'checking' });
  run.promise = updateApi.check().then(
    (check) => {
      // A server change in between dropped this check.
      if (running !== run) return;
      running = null;
      update((state) => ({
        status: checkOutcome(check),
        check,
        error: null,
        lastCheckedAt: check.checkedAt,
        install: state.install.phase === 'failed' ? { phase: 'idle' } : state.install,
      }));
    },
    (rejection: unknown) => {
      if (running !== run) return;
      running = null;
      const state = updateStore.get();
      // A failed background check does not hide a known update.
      if (!run.manual && state.error === null && availableRelease(state) !== null) {
        update({ status: 'available' });
        return;
      }
      update({ status: 'error', error: updateErrorOf(rejection), lastCheckedAt: Date.now() });
    },
  );
  return run.promise;
}

// ---- Schedule ---------------------------------------------------------------------------------

let starters = 0;
let firstTimer: ReturnType<typeof setTimeout> | null = null;
let repeatTimer: ReturnType<typeof setInterval> | null = null;
let firstFired = false;

export function startUpdateSchedule(): () => void {
  if (!hasCore()) return () => {};
  starters += 1;
  if (starters === 1) {
    firstFired = false;
    firstTimer = setTimeout(() => {
      firstTimer = null;
      firstFired = true;
      void checkForUpdates();
      repeatTimer = setInterval(() => void checkForUpdates(), CHECK_INTERVAL_MS);
    }, FIRST_CHECK_MS);
  }
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    starters -= 1;
    if (starters > 0) return;
    if (firstTimer !== null) clearTimeout(firstTimer);
    if (repeatTimer !== null) clearInterval(repeatTimer);
    firstTimer = null;
    repeatTimer = null;
    firstFired = false;
  };
}

// ---- Server -----------------------------------------------------------------------------------

let seenServer: string | null = null;

// The server the update flow names in its manual routes.
export function updateServer(): string {
  return seenServer ?? DEFAULT_SERVER;
}

// A new server starts the flow over: its releases are not the old server's.
export function followServer(server: string): void {
  if (seenServer === null || seenServer === server) {
    seenServer = server;
    return;
  }
  seenServer = server;
  running = null;
  update((state) => ({
    ...initialUpdate(),
    install: isInstallBusy(state.install) ? state.install : { phase: 'idle' },
  }));
  if (starters > 0 && firstFired) void checkForUpdates();
}

onAccountChange((view) => followServer(view.server));

// ---- Installing -------------------------------------------------------------------------------

let installing: Promise<void> | null = null;

function onProgress(message: InstallProgress): void {
  update((state) => {
    const install = state.install;
    if (install.phase !== 'downloading' && install.phase !== 'installing') return {};
    if (message.stage === 'installing') return { install: { phase: 'installing' } };
    if (install.phase === 'installing') return {};
    const total = message.total !== null && message.total > 0 ? message.total : null;
    return { install: { phase: 'downloading', downloaded: Math.max(0, message.downloaded), total } };
  });
}

export function installUpdate(): Promise<void> {
  if (installing) return installing;
  const state = updateStore.get();
  if (isInstallBusy(state.install) || availableRelease(state) === null) return Promise.resolve();
  update({ install: { phase: 'downloading', downloaded: 0, total: null } });
  installing = updateApi
    .install(onProgress)
    .then(
      () => update({ install: { phase: 'restarting' } }),
      (rejection: unknown) => update({ install: { phase: 'failed', error: updateErrorOf(rejection) } }),
    )
    .finally(() => {
      installing = null;
    });
  return installing;
}

export function revealUpdates(): void {
  openSettings('about');
  update((state) => ({ reveal: state.reveal + 1 }));
}

// ---- Manual routes ----------------------------------------------------------------------------

const PACMAN = 'sudo pacman -U pellmora-linux-x64.pkg.tar.zst';

// The pacman command, with the download in front when the server's address and the version are
// plain enough to stand in a shell line; nothing of them can end the quoted address.
export function pacmanCommand(server: string, version: string): string {
  let url: URL;
  try {
    url = new URL(server);
  } catch {
    return PACMAN;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return PACMAN;
  if (!/^[A-Za-z0-9.-]+$/.test(url.hostname) || !/^[A-Za-z0-9.+-]{1,64}$/.test(version)) return PACMAN;
  return `curl -fLO '${url.origin}/downloads/desktop/${version}/pellmora-linux-x64.pkg.tar.zst' && ${PACMAN}`;
}

export function downloadPage(server: string): string {
  for (const candidate of [server, DEFAULT_SERVER]) {
    try {
      const url = new URL(candidate);
      if (url.protocol === 'http:' || url.protocol === 'https:') return `${url.origin}/desktop#download`;
    } catch {
      // the next candidate
    }
  }
  return `${DEFAULT_SERVER}/desktop#download`;
}

// For tests: the module's own state back to the page's start.
export function resetUpdateFlow(): void {
  running = null;
  installing = null;
  seenServer = null;
  updateStore.set(initialUpdate());
}
