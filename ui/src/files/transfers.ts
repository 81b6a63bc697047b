// File transfer jobs: each copy or move the files view starts, followed through its event
// channel in the transfer store, logged when it ends, and counted in the sources' versions so
// that the panes showing them list their folders again.
import { translate, type Translator } from '../i18n/lookup';
import { transferApi } from '../lib/api';
import { errorSentence, isErrorRecord, sshErrorPhrase, type ErrorPhrase } from '../lib/errors';
import { appendLog } from '../lib/log';
import { randomKey } from '../lib/randomKey';
import { createStore, useStore } from '../lib/store';
import type { TransferEvent } from '../lib/types';
import { formatSize, lastComponent, locationOf, sourceId, sourceName, type PaneSource } from './model';

export type TransferState = 'starting' | 'scanning' | 'running' | 'done' | 'failed' | 'cancelled';

export interface TransferJob {
  key: string;
  id: number | null;
  mode: 'copy' | 'move';
  // What the job's title is made of; the panel draws it in the language in force.
  request: StartRequest;
  fromSource: string;
  toSource: string;
  state: TransferState;
  totalBytes: number;
  totalFiles: number;
  doneBytes: number;
  doneFiles: number;
  current: string;
  startedAt: number;
  finishedAt: number | null;
  skipped: number;
  // The names a done job gave what it made where the source's own name was in use
  // ("a (2).txt"), as the core named them.
  renamed: readonly string[];
  error: ErrorPhrase | null;
  // Cancel was asked for before the core answered with the id: it is sent when the id comes.
  cancelAsked: boolean;
}

export interface StartRequest {
  from: PaneSource;
  to: PaneSource;
  sources: string[];
  destDir: string;
  mode: 'copy' | 'move';
}

export interface TransfersState {
  transfers: readonly TransferJob[];
  // A counter per source id, raised when a transfer touching that source ends.
  sourceVersions: ReadonlyMap<string, number>;
}

export function initialTransfers(): TransfersState {
  return { transfers: [], sourceVersions: new Map() };
}

export const transferStore = createStore<TransfersState>(initialTransfers());

function update(change: (state: TransfersState) => Partial<TransfersState>): void {
  transferStore.set((state) => ({ ...state, ...change(state) }));
}

export function useTransfers<S>(select: (state: TransfersState) => S): S {
  return useStore(transferStore, select);
}

// A done job leaves the list after this long.
export const DONE_JOB_STAYS_MS = 5000;

// What the job does while it runs, and what happened once it ended.
const TITLE_KEYS: Record<'copy' | 'move', Record<'running' | 'done' | 'cancelled' | 'failed', string>> = {
  copy: {
    running: 'transfer.jobCopy',
    done: 'transfer.jobCopied',
    cancelled: 'transfer.jobCopyCancelled',
    failed: 'transfer.jobCopyFailed',
  },
  move: {
    running: 'transfer.jobMove',
    done: 'transfer.jobMoved',
    cancelled: 'transfer.jobMoveCancelled',
    failed: 'transfer.jobMoveFailed',
  },
};

export function jobTitle(request: StartRequest, t: Translator = translate, state?: TransferState): string {
  const what =
    request.sources.length === 1
      ? t('transfer.quoted', { name: lastComponent(request.sources[0]) })
      : t('files.items', { count: request.sources.length });
  const stage = state === 'done' || state === 'cancelled' || state === 'failed' ? state : 'running';
  return t(TITLE_KEYS[request.mode][stage], {
    what,
    from: sourceName(request.from, t),
    to: sourceName(request.to, t),
  });
}

function changeJob(key: string, change: (job: TransferJob) => Partial<TransferJob>): void {
  update((state) => ({
    transfers: state.transfers.map((job) => (job.key === key ? { ...job, ...change(job) } : job)),
  }));
}

function jobOf(key: string): TransferJob | undefined {
  return transferStore.get().transfers.find((job) => job.key === key);
}

function finished(job: TransferJob | undefined): boolean {
  return !job || job.finishedAt !== null;
}

function logAlias(request: StartRequest): string | null {
  if (request.to.kind === 'sftp') return request.to.alias;
  if (request.from.kind === 'sftp') return request.from.alias;
  return null;
}

// The names of what a transfer made that no source had: where a name was in use at the
// destination, the core gave the copy the next free one.
export function renamedItems(sources: readonly string[], created: readonly string[]): string[] {
  const names = new Set(sources.map(lastComponent));
  return created.map(lastComponent).filter((name) => !names.has(name));
}

function quotedNames(names: readonly string[], t: Translator): string {
  return names.map((name) => t('transfer.quoted', { name })).join(', ');
}

// Answers the created paths of a job that is done, null otherwise; never rejects.
export function startTransfer(request: StartRequest): Promise<string[] | null> {
  const key = randomKey();
  const job: TransferJob = {
    key,
    id: null,
    mode: request.mode,
    request,
    fromSource: sourceId(request.from),
    toSource: sourceId(request.to),
    state: 'starting',
    totalBytes: 0,
    totalFiles: 0,
    doneBytes: 0,
    doneFiles: 0,
    current: '',
    startedAt: Date.now(),
    finishedAt: null,
    skipped: 0,
    renamed: [],
    error: null,
    cancelAsked: false,
  };
  update((state) => ({ transfers: [...state.transfers, job] }));

  return new Promise((resolve) => {
    const end = (state: 'done' | 'failed' | 'cancelled', change: Partial<TransferJob>, result: string[] | null) => {
      if (finished(jobOf(key))) return;
      changeJob(key, () => ({ ...change, state, finishedAt: Date.now() }));
      const ended = jobOf(key);
      if (state !== 'cancelled' && ended) {
        const error = ended.error;
        appendLog({
          level: state === 'done' ? 'info' : 'error',
          alias: logAlias(request),
          message: (t) => {
            const named = jobTitle(request, t, state);
            if (state !== 'done') {
              return t('transfer.logFailed', {
                title: named,
                error: error ? errorSentence(error, t) : t('transfer.error'),
              });
            }
            return ended.renamed.length > 0
              ? t('transfer.logDoneRenamed', { title: named, names: quotedNames(ended.renamed, t) })
              : t('transfer.logDone', { title: named });
          },
          ...(error?.detail ? { detail: error.detail } : {}),
        });
      }
      update((current) => {
        const sourceVersions = new Map(current.sourceVersions);
        for (const id of new Set([job.fromSource, job.toSource]))
          sourceVersions.set(id, (sourceVersions.get(id) ?? 0) + 1);
        return { sourceVersions };
      });
      if (state === 'done') setTimeout(() => dismissTransfer(key), DONE_JOB_STAYS_MS);
      resolve(result);
    };
    const fail = (rejection: unknown) => {
      if (isErrorRecord(rejection) && rejection.kind === 'cancelled') end('cancelled', {}, null);
      else end('failed', { error: sshErrorPhrase(rejection) }, null);
    };
    const onEvent = (event: TransferEvent) => {
      if (finished(jobOf(key))) return;
      switch (event.type) {
        case 'scanned':
          changeJob(key, () => ({ state: 'running', totalBytes: event.totalBytes, totalFiles: event.totalFiles }));
          break;
        case 'progress':
          changeJob(key, () => ({
            state: 'running',
            doneBytes: event.doneBytes,
            doneFiles: event.doneFiles,
            current: event.current,
          }));
          break;
        case 'done':
          end('done', { skipped: event.skipped, renamed: renamedItems(request.sources, event.created) }, event.created);
          break;
        case 'failed':
          fail(event.error);
          break;
      }
    };
    const wire = {
      from: locationOf(request.from),
      to: locationOf(request.to),
      sources: request.sources,
      destDir: request.destDir,
      mode: request.mode,
    };
    transferApi.start(wire, onEvent).then(
      // Events may come before the answer: a job already past starting only takes the id.
      (id) => {
        changeJob(key, (current) => ({ id, ...(current.state === 'starting' ? { state: 'scanning' as const } : {}) }));
        const started = jobOf(key);
        if (started?.cancelAsked && !finished(started)) sendCancel(id);
      },
      fail,
    );
  });
}

function sendCancel(id: number): void {
  transferApi.cancel(id).catch(() => {});
}

// Progress may show a job before the core's answer names its id: a cancel asked for then is
// remembered and sent once the id arrives.
export function cancelTransfer(key: string): void {
  const job = jobOf(key);
  if (!job || finished(job)) return;
  if (job.id === null) changeJob(key, () => ({ cancelAsked: true }));
  else sendCancel(job.id);
}

export function dismissTransfer(key: string): void {
  update((state) => ({ transfers: state.transfers.filter((job) => job.key !== key) }));
}

// ---- What the panel shows ----------------------------------------------------------------

export function jobPercent(job: TransferJob): number | null {
  if (job.state === 'done') return 100;
  if (job.state !== 'running') return null;
  let share: number | null = null;
  if (job.totalBytes > 0) share = job.doneBytes / job.totalBytes;
  else if (job.totalFiles > 0) share = job.doneFiles / job.totalFiles;
  return share === null ? null : Math.min(100, Math.floor(share * 100));
}

// Bytes per second, counted only once more than half a second passed.
export function jobSpeed(job: TransferJob, now: number): number {
  const seconds = (now - job.startedAt) / 1000;
  return seconds > 0.5 ? job.doneBytes / seconds : 0;
}

export function timeLeftText(seconds: number, t: Translator = translate): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '';
  if (seconds < 60) return t('transfer.seconds', { count: Math.max(1, Math.round(seconds)) });
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return t('transfer.minutes', { count: minutes });
  return t('transfer.hoursMinutes', { hours: Math.floor(minutes / 60), minutes: minutes % 60 });
}

export function jobStatus(job: TransferJob, now: number, t: Translator = translate): string {
  switch (job.state) {
    case 'starting':
    case 'scanning':
      return t('transfer.counting');
    case 'done':
      return (
        t('transfer.done') +
        (job.renamed.length > 0 ? t('transfer.savedAs', { names: quotedNames(job.renamed, t) }) : '') +
        (job.skipped > 0 ? t('transfer.skipped', { count: job.skipped }) : '')
      );
    case 'cancelled':
      return t('transfer.cancelled');
    case 'failed':
      return job.error ? errorSentence(job.error, t) : t('transfer.error');
    case 'running': {
      const parts = [t('transfer.bytes', { done: formatSize(job.doneBytes, t), total: formatSize(job.totalBytes, t) })];
      if (job.totalFiles > 1) parts.push(t('transfer.files', { done: job.doneFiles, total: job.totalFiles }));
      const speed = jobSpeed(job, now);
      if (speed > 0) {
        parts.push(t('common.units.perSecond', { size: formatSize(speed, t) }));
        const left = timeLeftText((job.totalBytes - job.doneBytes) / speed, t);
        if (left) parts.push(t('transfer.left', { time: left }));
      }
      return parts.join(' · ');
    }
  }
}
