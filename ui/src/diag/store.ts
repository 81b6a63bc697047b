// The interface's side of the network checks: the check form, the runs the page knows (started
// here or adopted after a reload), the result each tab shows, the last DNS lookup and the
// availability of every watched target.
import { translate } from '../i18n/lookup';
import { diagApi } from '../lib/api';
import {
  describeError,
  describeSshError,
  errorPhrase,
  errorSentence,
  showErrorNotice,
  type Phrase,
} from '../lib/errors';
import { hasCore } from '../lib/host';
import { unsupportedProxy } from '../hosts/helpers';
import { pushNotice, type NoticeAction, type NoticeTone } from '../lib/notices';
import { readJsonPref, writeJsonPref } from '../lib/prefs';
import { createStore, useStore } from '../lib/store';
import { INPUT_LIMITS, trimWhiteSpace } from '../lib/textRules';
import type { DiagRun, DiagSummary, NotifyOptions, ResolveResult, RunEvent } from '../lib/types';
import { appendLog, type LogLevel, type LogWords } from '../lib/log';
import { connectHost } from '../sessions/store';
import { showView } from '../lib/navigation';
import { hostListStore } from '../hosts/store';

export type DiagKind = 'ping' | 'traceroute' | 'tcp';
export type DiagTab = DiagKind | 'dns';
export type RunStatus = 'starting' | 'running' | 'stopping' | 'done' | 'stopped' | 'failed';
export type Availability = 'unknown' | 'up' | 'down';

export const DIAG_TABS: readonly DiagTab[] = ['ping', 'traceroute', 'tcp', 'dns'];
export const INTERVALS = [200, 500, 1000, 2000, 5000] as const;
export const MAX_ACTIVE_RUNS = 4;
export const ROW_LIMIT = 500;
export const POINT_LIMIT = 300;
export const REFRESH_MS = 3000;
export const FORM_KEY = 'pellmora:diag';

export interface DiagForm {
  target: string;
  tab: DiagTab;
  pingCount: number;
  pingContinuous: boolean;
  intervalMs: number;
  tcpPort: string;
  tcpCount: number;
  tcpContinuous: boolean;
  maxHops: number;
  notifyUp: boolean;
  notifyDown: boolean;
  stopOnUp: boolean;
}

export const DEFAULT_FORM: DiagForm = {
  target: '',
  tab: 'ping',
  pingCount: 10,
  pingContinuous: false,
  intervalMs: 1000,
  tcpPort: '',
  tcpCount: 4,
  tcpContinuous: false,
  maxHops: 30,
  notifyUp: false,
  notifyDown: false,
  stopOnUp: true,
};

export interface Totals {
  sent: number;
  received: number;
  sum: number;
  min: number | null;
  max: number | null;
  last: number | null;
  jitterSum: number;
  jitterCount: number;
}

export interface ProbeRow {
  type: 'probe';
  seq: number;
  at: number;
  rttMs: number | null;
  ttl: number | null;
  address: string | null;
}
export interface TcpRow {
  type: 'tcp';
  seq: number;
  at: number;
  ok: boolean;
  rttMs: number | null;
  error: string | null;
}
export interface HopRow {
  type: 'hop';
  hop: number;
  address: string | null;
  rttMs: number[] | null;
}
export type RunRow = ProbeRow | TcpRow | HopRow;

export interface DiagRunView {
  key: string;
  runId: number | null;
  kind: DiagKind;
  target: string;
  port: number | null;
  count: number;
  intervalMs: number;
  maxHops: number;
  notify: NotifyOptions;
  startedAt: number;
  finishedAt: number | null;
  status: RunStatus;
  state: Availability;
  stateAt: number | null;
  stateInitial: boolean;
  address: string | null;
  totals: Totals;
  rows: RunRow[];
  dropped: number;
  points: (number | null)[];
  error: { kind: string; message: string } | null;
  detached: boolean;
}

export interface DnsState {
  status: 'idle' | 'loading' | 'done' | 'failed';
  target: string;
  result: ResolveResult | null;
  // The kind's text alone: drawn in the language in force.
  error: Phrase | null;
  at: number | null;
}

export interface DiagState {
  runs: readonly DiagRunView[];
  watched: Readonly<Record<string, Availability>>;
  form: DiagForm;
  shown: Readonly<Record<DiagKind, string | null>>;
  dns: DnsState;
  openSeq: number;
}

// ---- Form --------------------------------------------------------------------------------

// A number, or a text holding a decimal integer; rounded and limited, else the fallback.
export function clampNumber(value: unknown, min: number, max: number, fallback: number): number {
  let number: number;
  if (typeof value === 'number') number = value;
  else if (typeof value === 'string' && /^\s*[+-]?\d+\s*$/.test(value)) number = Number.parseInt(value.trim(), 10);
  else return fallback;
  if (!Number.isFinite(number)) return fallback;
  return Math.min(max, Math.max(min, Math.round(number)));
}

// The stored fields merged over the defaults one by one; anything out of shape keeps its default.
export function readStoredForm(stored: unknown): DiagForm {
  const form = { ...DEFAULT_FORM };
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return form;
  const value = stored as Record<string, unknown>;
  if (DIAG_TABS.includes(value.tab as DiagTab)) form.tab = value.tab as DiagTab;
  const counted = (field: 'pingCount' | 'tcpCount' | 'maxHops', max: number) => {
    if (typeof value[field] === 'number') form[field] = clampNumber(value[field], 1, max, form[field]);
  };
  counted('pingCount', 10000);
  counted('tcpCount', 10000);
  counted('maxHops', 64);
  if ((INTERVALS as readonly unknown[]).includes(value.intervalMs)) form.intervalMs = value.intervalMs as number;
  for (const field of ['pingContinuous', 'tcpContinuous', 'stopOnUp'] as const) {
    if (typeof value[field] === 'boolean') form[field] = value[field];
  }
  return form;
}

function storeForm(form: DiagForm): void {
  const { tab, pingCount, pingContinuous, intervalMs, tcpCount, tcpContinuous, maxHops, stopOnUp } = form;
  writeJsonPref(FORM_KEY, { tab, pingCount, pingContinuous, intervalMs, tcpCount, tcpContinuous, maxHops, stopOnUp });
}

export type TargetProblem = 'empty' | 'tooLong' | 'leadingDash' | 'badChars';

// The core's rule for a target: 1 to 253 bytes of ASCII letters, digits and - . : [ ] _, not
// starting with "-", once trimmed of white space.
export function checkTarget(text: string): TargetProblem | null {
  const target = trimWhiteSpace(text);
  if (target === '') return 'empty';
  // Counted in code units: any text the byte count would refuse sooner has characters the last
  // rule refuses anyway.
  if (target.length > INPUT_LIMITS.diagnosticsTarget.maxBytes) return 'tooLong';
  if (target.startsWith('-')) return 'leadingDash';
  if (!/^[A-Za-z0-9.:_[\]-]+$/.test(target)) return 'badChars';
  return null;
}

// ---- Numbers and texts -------------------------------------------------------------------

export const EMPTY_TOTALS: Totals = {
  sent: 0,
  received: 0,
  sum: 0,
  min: null,
  max: null,
  last: null,
  jitterSum: 0,
  jitterCount: 0,
};

export function addLatency(totals: Totals, rtt: number | null): Totals {
  if (rtt === null) return { ...totals, sent: totals.sent + 1 };
  const value = Math.max(0, rtt);
  const jitter = totals.last === null ? null : Math.abs(value - totals.last);
  return {
    sent: totals.sent + 1,
    received: totals.received + 1,
    sum: totals.sum + value,
    min: totals.min === null ? value : Math.min(totals.min, value),
    max: totals.max === null ? value : Math.max(totals.max, value),
    last: value,
    jitterSum: totals.jitterSum + (jitter ?? 0),
    jitterCount: totals.jitterCount + (jitter === null ? 0 : 1),
  };
}

export function totalsFromSummary(summary: DiagSummary, previous: Totals): Totals {
  const { sent, received } = summary;
  const pairs = Math.max(0, received - 1);
  return {
    sent,
    received,
    sum: (summary.avgMs ?? 0) * received,
    min: summary.minMs,
    max: summary.maxMs,
    last: received > 0 ? previous.last : null,
    jitterSum: (summary.jitterMs ?? 0) * pairs,
    jitterCount: pairs,
  };
}

const round3 = (value: number) => Math.round(value * 1000) / 1000;

export interface RunSummary {
  sent: number;
  received: number;
  lossPct: number;
  min: number | null;
  avg: number | null;
  max: number | null;
  jitter: number | null;
}

export function runSummary(totals: Totals): RunSummary {
  const { sent, received } = totals;
  const answered = received > 0;
  return {
    sent,
    received,
    lossPct: sent === 0 ? 0 : Math.round(((sent - received) / sent) * 10000) / 100,
    min: answered && totals.min !== null ? round3(totals.min) : null,
    avg: answered ? round3(totals.sum / received) : null,
    max: answered && totals.max !== null ? round3(totals.max) : null,
    jitter: totals.jitterCount === 0 ? null : round3(totals.jitterSum / totals.jitterCount),
  };
}

// ---- Store -------------------------------------------------------------------------------

function initialState(): DiagState {
  return {
    runs: [],
    watched: {},
    form: readStoredForm(readJsonPref(FORM_KEY)),
    shown: { ping: null, traceroute: null, tcp: null },
    dns: { status: 'idle', target: '', result: null, error: null, at: null },
    openSeq: 0,
  };
}

export const diagStore = createStore<DiagState>(initialState());

export function useDiag<S>(select: (state: DiagState) => S): S {
  return useStore(diagStore, select);
}

export const isActive = (run: Pick<DiagRunView, 'status'>) =>
  run.status === 'starting' || run.status === 'running' || run.status === 'stopping';

const RANK: Record<Availability, number> = { unknown: 0, up: 1, down: 2 };

function watchedOf(runs: readonly DiagRunView[]): Record<string, Availability> {
  const watched: Record<string, Availability> = {};
  for (const run of runs) {
    if (run.kind === 'traceroute' || !isActive(run)) continue;
    const known = watched[run.target];
    if (known === undefined || RANK[run.state] > RANK[known]) watched[run.target] = run.state;
  }
  return watched;
}

function sameWatched(a: Readonly<Record<string, Availability>>, b: Readonly<Record<string, Availability>>): boolean {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key]);
}

// Every change drops the runs that are neither active nor shown and recomputes `watched`.
function change(update: (state: DiagState) => DiagState): void {
  diagStore.set((state) => {
    const next = update(state);
    if (next === state) return state;
    const shownKeys = new Set(Object.values(next.shown));
    const runs = next.runs.filter((run) => isActive(run) || shownKeys.has(run.key));
    const watched = watchedOf(runs);
    return { ...next, runs, watched: sameWatched(watched, state.watched) ? state.watched : watched };
  });
  schedulePolling();
}

function updateRun(key: string, update: (run: DiagRunView) => DiagRunView): void {
  change((state) =>
    state.runs.some((run) => run.key === key)
      ? { ...state, runs: state.runs.map((run) => (run.key === key ? update(run) : run)) }
      : state,
  );
}

export function findRun(key: string): DiagRunView | undefined {
  return diagStore.get().runs.find((run) => run.key === key);
}

export function setDiagForm(changes: Partial<DiagForm>): void {
  change((state) => ({ ...state, form: { ...state.form, ...changes } }));
  storeForm(diagStore.get().form);
}

export function sshPortOf(target: string): number {
  return hostListStore.get().hosts?.hosts.find((host) => host.alias === target)?.port ?? 22;
}

// ---- Texts of a run ----------------------------------------------------------------------

function bracketed(target: string): string {
  return target.includes(':') && !target.startsWith('[') ? `[${target}]` : target;
}

export function endpointOf(run: Pick<DiagRunView, 'target' | 'port'>): string {
  return run.port === null ? run.target : `${bracketed(run.target)}:${run.port}`;
}

function labelOf(run: Pick<DiagRunView, 'target' | 'address'>, target = run.target): string {
  return run.address && run.address !== run.target ? `${target} (${run.address})` : target;
}

// The target as the page and the report name it.
export function displayTarget(run: Pick<DiagRunView, 'kind' | 'target' | 'port' | 'address'>): string {
  return labelOf(run, run.kind === 'tcp' && run.port !== null ? endpointOf(run) : run.target);
}

function runActions(run: DiagRunView): NoticeAction[] {
  const actions: NoticeAction[] = [];
  const host = hostListStore.get().hosts?.hosts.find((entry) => entry.alias === run.target);
  if (host && unsupportedProxy(host) === null) {
    actions.push({
      label: translate('diag.toast.connect'),
      run: () => void connectHost(run.target).catch((rejection) => showErrorNotice(rejection, describeSshError)),
    });
  }
  actions.push({ label: translate('diag.toast.open'), run: () => openDiagnostics({ runKey: run.key }) });
  return actions;
}

const hasNotify = (run: DiagRunView) => run.notify.onUp || run.notify.onDown;

function stateMessages(
  run: DiagRunView,
  state: Availability,
  initial: boolean,
): { notice: string | null; log: LogWords } {
  const up = state === 'up';
  if (run.kind === 'tcp') {
    const endpoint = endpointOf(run);
    const port = run.port ?? sshPortOf(run.target);
    if (initial) {
      return {
        notice: up ? translate('diag.toast.alreadyUp', { target: endpoint }) : null,
        log: (t) => t(up ? 'diag.log.tcpInitialUp' : 'diag.log.tcpInitialDown', { port }),
      };
    }
    const ssh = run.port === sshPortOf(run.target);
    const key = `diag.toast.${ssh ? 'ssh' : 'port'}${up ? 'Up' : 'Down'}`;
    return {
      notice: translate(key, { endpoint }),
      log: (t) => t(up ? 'diag.log.tcpUp' : 'diag.log.tcpDown', { port }),
    };
  }
  if (initial) {
    return {
      notice: up ? translate('diag.toast.alreadyUp', { target: labelOf(run) }) : null,
      log: (t) => t(up ? 'diag.log.pingInitialUp' : 'diag.log.pingInitialDown'),
    };
  }
  return {
    notice: up
      ? translate('diag.toast.pingUp', { target: labelOf(run) })
      : translate('diag.toast.pingDown', { target: run.target }),
    log: (t) => t(up ? 'diag.log.pingUp' : 'diag.log.pingDown'),
  };
}

function announceState(run: DiagRunView, state: Availability, initial: boolean): void {
  if (state === 'unknown') return;
  const { notice, log } = stateMessages(run, state, initial);
  if (hasNotify(run) || !initial) {
    appendLog({ level: (state === 'up' ? 'info' : 'warn') as LogLevel, alias: run.target, message: log });
  }
  const wanted = state === 'up' ? run.notify.onUp : run.notify.onDown;
  if (wanted && notice !== null) {
    const tone: NoticeTone = initial ? 'info' : state === 'up' ? 'success' : 'warn';
    pushNotice({ tone, text: notice, actions: runActions(run) });
  }
}

function announceFailure(run: DiagRunView, rejection: unknown): void {
  const described = describeError(rejection);
  const failure = errorPhrase(rejection);
  appendLog({
    level: 'error',
    alias: run.target,
    message: (t) => t('diag.log.failed', { kind: t(`diag.kinds.${run.kind}`), error: errorSentence(failure, t) }),
    ...(described.detail ? { detail: described.detail } : {}),
  });
  if (hasNotify(run)) {
    pushNotice({
      tone: 'error',
      text: translate('diag.toast.watchFailed', { target: run.target }),
      reason: described.text,
      ...(described.detail ? { detail: described.detail } : {}),
      actions: runActions(run),
    });
  }
}

// ---- Events ------------------------------------------------------------------------------

function withRow(run: DiagRunView, row: RunRow): Pick<DiagRunView, 'rows' | 'dropped'> {
  const rows = [...run.rows, row];
  const over = Math.max(0, rows.length - ROW_LIMIT);
  return { rows: over > 0 ? rows.slice(over) : rows, dropped: run.dropped + over };
}

function withPoint(run: DiagRunView, rtt: number | null): (number | null)[] {
  return [...run.points, rtt].slice(-POINT_LIMIT);
}

// The record after one channel event; the caller announces states and failures.
export function applyEvent(run: DiagRunView, event: RunEvent, now: number): DiagRunView {
  const started: DiagRunView =
    run.status === 'starting' && event.type !== 'error' && event.type !== 'done' ? { ...run, status: 'running' } : run;
  switch (event.type) {
    case 'probe':
      return {
        ...started,
        address: event.address ? event.address : started.address,
        totals: addLatency(started.totals, event.rttMs),
        points: withPoint(started, event.rttMs),
        ...withRow(started, {
          type: 'probe',
          seq: event.seq,
          at: now,
          rttMs: event.rttMs,
          ttl: event.ttl,
          address: event.address,
        }),
      };
    case 'tcp': {
      const rtt = event.ok ? (event.rttMs ?? 0) : null;
      return {
        ...started,
        totals: addLatency(started.totals, rtt),
        points: withPoint(started, rtt),
        ...withRow(started, {
          type: 'tcp',
          seq: event.seq,
          at: now,
          ok: event.ok,
          rttMs: event.rttMs,
          error: event.error,
        }),
      };
    }
    case 'hop': {
      const row: HopRow = { type: 'hop', hop: event.hop, address: event.address, rttMs: event.rttMs };
      const rows = [...started.rows.filter((other) => other.type !== 'hop' || other.hop !== event.hop), row]
        .sort((a, b) => (a as HopRow).hop - (b as HopRow).hop)
        .slice(-ROW_LIMIT);
      return { ...started, rows, address: event.address ? event.address : started.address };
    }
    case 'summary':
      return { ...started, totals: totalsFromSummary(event.summary, started.totals) };
    case 'state':
      return { ...started, state: event.state, stateAt: event.at, stateInitial: event.initial };
    case 'error':
      return { ...started, error: { kind: event.kind, message: event.message } };
    case 'done':
      return {
        ...started,
        status: started.error ? 'failed' : started.status === 'stopping' ? 'stopped' : 'done',
        totals: started.kind === 'traceroute' ? started.totals : totalsFromSummary(event.summary, started.totals),
        finishedAt: now,
      };
  }
}

function onRunEvent(key: string, event: RunEvent): void {
  const before = findRun(key);
  if (!before) return;
  const after = applyEvent(before, event, Date.now());
  updateRun(key, () => after);
  if (event.type === 'state') announceState(after, event.state, event.initial);
  if (event.type === 'error') announceFailure(after, { kind: event.kind, message: event.message });
  if (event.type === 'done' && hasNotify(after) && after.status === 'done' && after.state !== 'up') {
    appendLog({ level: 'info', alias: after.target, message: (t) => t('diag.log.watchEnded') });
  }
}

// ---- Runs --------------------------------------------------------------------------------

export interface StartOptions {
  target?: string;
  count?: number;
  intervalMs?: number;
  notify?: NotifyOptions;
}

const NO_NOTIFY: NotifyOptions = { onUp: false, onDown: false, stopOnUp: false };

function newRecord(fields: Partial<DiagRunView> & Pick<DiagRunView, 'kind' | 'target'>): DiagRunView {
  return {
    key: crypto.randomUUID(),
    runId: null,
    port: null,
    count: 0,
    intervalMs: 1000,
    maxHops: 30,
    notify: NO_NOTIFY,
    startedAt: Date.now(),
    finishedAt: null,
    status: 'starting',
    state: 'unknown',
    stateAt: null,
    stateInitial: false,
    address: null,
    totals: EMPTY_TOTALS,
    rows: [],
    dropped: 0,
    points: [],
    error: null,
    detached: false,
    ...fields,
  };
}

const cancel = (runId: number) => void diagApi.cancel(runId).catch(() => {});

export function canStartRun(): boolean {
  return diagStore.get().runs.filter(isActive).length < MAX_ACTIVE_RUNS;
}

export function startRun(kind: DiagKind, options: StartOptions = {}): string | undefined {
  const { form } = diagStore.get();
  const target = trimWhiteSpace(options.target ?? form.target);
  if (checkTarget(target) !== null) return undefined;
  const notify =
    kind === 'traceroute'
      ? NO_NOTIFY
      : (options.notify ?? { onUp: form.notifyUp, onDown: form.notifyDown, stopOnUp: form.notifyUp && form.stopOnUp });
  const intervalMs = options.intervalMs ?? form.intervalMs;
  const port = form.tcpPort.trim() !== '' ? clampNumber(form.tcpPort, 1, 65535, 22) : null;
  const count =
    options.count ??
    (kind === 'ping'
      ? form.pingContinuous || notify.onUp
        ? 0
        : form.pingCount
      : kind === 'tcp'
        ? form.tcpContinuous || notify.onUp
          ? 0
          : form.tcpCount
        : 0);
  const record = newRecord({
    kind,
    target,
    count,
    intervalMs,
    notify,
    maxHops: form.maxHops,
    port: kind === 'tcp' ? (port ?? sshPortOf(target)) : null,
  });
  const { key } = record;
  change((state) => ({ ...state, runs: [...state.runs, record], shown: { ...state.shown, [kind]: key } }));
  if (hasNotify(record)) {
    appendLog({
      level: 'info',
      alias: target,
      message: (t) => t('diag.log.watchStarted', { kind: t(`diag.kinds.${kind}`) }),
    });
  }
  const onEvent = (event: RunEvent) => onRunEvent(key, event);
  const started =
    kind === 'ping'
      ? diagApi.ping({ target, count, intervalMs, notify }, onEvent)
      : kind === 'tcp'
        ? diagApi.tcp({ target, port, count, intervalMs, notify }, onEvent)
        : diagApi.traceroute({ target, maxHops: form.maxHops }, onEvent);
  started.then(
    (runId) => {
      const run = findRun(key);
      if (!run) {
        cancel(runId);
        return;
      }
      updateRun(key, (current) => ({ ...current, runId }));
      if (run.status === 'stopping') cancel(runId);
      if (kind === 'tcp' && port === null) {
        void listRuns().then((entries) => {
          const entry = entries?.find((candidate) => candidate.runId === runId);
          if (entry && entry.port !== null) updateRun(key, (current) => ({ ...current, port: entry.port }));
        });
      }
    },
    (rejection: unknown) => {
      const run = findRun(key);
      if (!run) return;
      const error = failureRecord(rejection);
      updateRun(key, (current) => ({ ...current, status: 'failed', error, finishedAt: Date.now() }));
      announceFailure(run, rejection);
    },
  );
  return key;
}

function failureRecord(rejection: unknown): { kind: string; message: string } {
  if (rejection !== null && typeof rejection === 'object') {
    const record = rejection as { kind?: unknown; message?: unknown };
    return {
      kind: typeof record.kind === 'string' ? record.kind : 'other',
      message: typeof record.message === 'string' ? record.message : String(rejection),
    };
  }
  return { kind: 'other', message: String(rejection) };
}

export function stopRun(key: string): void {
  const run = findRun(key);
  if (!run || !isActive(run)) return;
  updateRun(key, (current) => ({ ...current, status: 'stopping' }));
  if (run.runId !== null) {
    cancel(run.runId);
    if (run.detached) void refreshRuns();
  }
}

export function dismissRun(key: string): void {
  change((state) => {
    const kinds = (Object.keys(state.shown) as DiagKind[]).filter((kind) => state.shown[kind] === key);
    if (kinds.length === 0) return state;
    const shown = { ...state.shown };
    for (const kind of kinds) shown[kind] = null;
    return { ...state, shown };
  });
}

export function showRun(key: string): void {
  const run = findRun(key);
  if (!run) return;
  change((state) => ({
    ...state,
    shown: { ...state.shown, [run.kind]: key },
    form: { ...state.form, tab: run.kind, target: run.target },
  }));
  storeForm(diagStore.get().form);
}

export interface OpenRequest {
  runKey?: string;
  target?: string;
  tab?: DiagTab;
  start?: boolean;
}

export function openDiagnostics(request: OpenRequest): void {
  const run = request.runKey === undefined ? undefined : findRun(request.runKey);
  change((state) => {
    const form = { ...state.form };
    if (run) form.target = run.target;
    else if (request.target !== undefined) form.target = request.target;
    if (run) form.tab = run.kind;
    else if (request.tab !== undefined) form.tab = request.tab;
    if (request.start && request.target !== undefined) {
      form.notifyUp = false;
      form.notifyDown = false;
    }
    return {
      ...state,
      form,
      openSeq: state.openSeq + 1,
      shown: run ? { ...state.shown, [run.kind]: run.key } : state.shown,
    };
  });
  storeForm(diagStore.get().form);
  showView('connections');
  if (!request.start) return;
  const tab = diagStore.get().form.tab;
  if (tab === 'dns') void lookupTarget();
  else if (canStartRun()) startRun(tab);
}

function limitNotice(): void {
  pushNotice({
    tone: 'warn',
    text: translate('diag.actions.limit'),
    actions: [{ label: translate('diag.toast.open'), run: () => openDiagnostics({}) }],
  });
}

export function waitForHost(alias: string): void {
  if (!canStartRun()) {
    limitNotice();
    return;
  }
  const key = startRun('ping', {
    target: alias,
    count: 0,
    intervalMs: 1000,
    notify: { onUp: true, onDown: false, stopOnUp: true },
  });
  if (key === undefined) return;
  pushNotice({
    tone: 'info',
    text: translate('diag.toast.waiting', { target: alias }),
    actions: [{ label: translate('diag.toast.open'), run: () => openDiagnostics({ runKey: key }) }],
  });
}

export function activeWaitFor(
  alias: string,
  runs: readonly DiagRunView[] = diagStore.get().runs,
): DiagRunView | undefined {
  return runs.find((run) => run.kind === 'ping' && run.target === alias && run.notify.onUp && isActive(run));
}

// ---- DNS ---------------------------------------------------------------------------------

let lookupSeq = 0;

export async function lookupTarget(text = diagStore.get().form.target): Promise<void> {
  const target = trimWhiteSpace(text);
  if (checkTarget(target) !== null) return;
  const seq = ++lookupSeq;
  const set = (dns: DnsState) => change((state) => (seq === lookupSeq ? { ...state, dns } : state));
  set({ status: 'loading', target, result: null, error: null, at: null });
  try {
    const result = await diagApi.resolve(target);
    set({ status: 'done', target, result, error: null, at: Date.now() });
  } catch (rejection) {
    set({ status: 'failed', target, result: null, error: errorPhrase(rejection).phrase, at: Date.now() });
  }
}

// ---- Adoption and polling ----------------------------------------------------------------

let adopted = false;

// The core's running runs; null when the list could not be had (such failures are ignored).
async function listRuns(): Promise<DiagRun[] | null> {
  try {
    const entries = await diagApi.runs();
    return Array.isArray(entries) ? entries : null;
  } catch {
    return null;
  }
}
let pollTimer: ReturnType<typeof setInterval> | null = null;

function detachedRecord(entry: DiagRun): DiagRunView {
  return newRecord({
    runId: entry.runId,
    kind: entry.kind,
    target: entry.target,
    port: entry.port,
    notify: entry.notify ?? NO_NOTIFY,
    startedAt: entry.startedAt,
    status: 'running',
    state: entry.state,
    totals: { ...EMPTY_TOTALS, sent: entry.sent, received: entry.received },
    detached: true,
  });
}

// Brings the active detached records up to the core's list; with `adopt`, also takes in the
// runs no record knows.
async function refreshRuns(adopt = false): Promise<void> {
  const entries = await listRuns();
  if (entries === null) return;
  const now = Date.now();
  change((state) => {
    const byId = new Map(entries.map((entry) => [entry.runId, entry]));
    const runs = state.runs.map((run): DiagRunView => {
      if (!run.detached || !isActive(run) || run.runId === null) return run;
      const entry = byId.get(run.runId);
      if (!entry) return { ...run, status: run.status === 'stopping' ? 'stopped' : 'done', finishedAt: now };
      return {
        ...run,
        state: entry.state,
        stateAt: entry.state !== run.state ? now : run.stateAt,
        totals: { ...run.totals, sent: entry.sent, received: entry.received },
      };
    });
    if (adopt) {
      const known = new Set(state.runs.map((run) => run.runId));
      for (const entry of entries) if (!known.has(entry.runId)) runs.push(detachedRecord(entry));
    }
    return { ...state, runs };
  });
}

function schedulePolling(): void {
  const wanted = diagStore.get().runs.some((run) => run.detached && isActive(run));
  if (wanted && pollTimer === null) {
    pollTimer = setInterval(() => void refreshRuns(), REFRESH_MS);
  } else if (!wanted && pollTimer !== null) {
    clearInterval(pollTimer);
    pollTimer = null;
  }
}

export function adoptRuns(): Promise<void> {
  if (adopted || !hasCore()) return Promise.resolve();
  adopted = true;
  return refreshRuns(true);
}

// For tests: the store as a fresh page has it.
export function resetDiagStore(): void {
  adopted = false;
  lookupSeq = 0;
  diagStore.set(initialState());
  schedulePolling();
}
