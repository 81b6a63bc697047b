// Server metrics of a terminal's status bar: the model made from successive samples, and the
// poller that takes them while its tab is active and the page visible.
import { hostStatsApi } from '../lib/api';
import { isErrorRecord } from '../lib/errors';
import type { HostStats } from '../lib/types';

export interface MetricsModel {
  last: HostStats | null;
  supported: boolean | null;
  cpuPercent: number | null;
  history: readonly number[];
  memory: { usedKb: number; totalKb: number; availableKb: number; percent: number } | null;
  network: { upBps: number; downBps: number } | null;
  uptimeSecs: number | null;
  sessions: HostStats['sessions'] | null;
  disk: HostStats['disk'] | null;
  stale: boolean;
}

export const HISTORY_LENGTH = 60;
// Two samples further apart than this are not compared.
const MAX_INTERVAL_MS = 15000;

export function initialMetrics(): MetricsModel {
  return {
    last: null,
    supported: null,
    cpuPercent: null,
    history: [],
    memory: null,
    network: null,
    uptimeSecs: null,
    sessions: null,
    disk: null,
    stale: false,
  };
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

function cpuLoad(before: HostStats['cpu'], after: HostStats['cpu']): number | null {
  const total = after.total - before.total;
  const idle = after.idle - before.idle;
  if (!Number.isFinite(total) || !Number.isFinite(idle) || total <= 0 || idle < 0 || idle > total) return null;
  return clamp((1 - idle / total) * 100, 0, 100);
}

function rates(before: HostStats['network'], after: HostStats['network'], intervalMs: number) {
  const down = after.rxBytes - before.rxBytes;
  const up = after.txBytes - before.txBytes;
  // Counters that went back were restarted.
  if (!Number.isFinite(down) || !Number.isFinite(up) || down < 0 || up < 0) return null;
  const seconds = intervalMs / 1000;
  return { upBps: (up * 8) / seconds, downBps: (down * 8) / seconds };
}

export function applySample(model: MetricsModel, record: HostStats): MetricsModel {
  if (!record.supported) return { ...initialMetrics(), last: record, supported: false };
  const previous = model.last?.supported ? model.last : null;
  const interval = previous ? record.sampledAtMs - previous.sampledAtMs : 0;
  const consecutive = previous !== null && interval > 0 && interval <= MAX_INTERVAL_MS;
  let cpuPercent: number | null = null;
  let network: MetricsModel['network'] = null;
  let history = model.history;
  if (consecutive) {
    cpuPercent = previous.cpu && record.cpu ? cpuLoad(previous.cpu, record.cpu) : null;
    network = previous.network && record.network ? rates(previous.network, record.network, interval) : null;
    if (cpuPercent !== null) history = [...history, cpuPercent].slice(-HISTORY_LENGTH);
  } else if (previous) {
    // Not comparable: keep what was shown rather than nothing.
    cpuPercent = record.cpu ? model.cpuPercent : null;
    network = record.network ? model.network : null;
  }
  let memory: MetricsModel['memory'] = null;
  if (record.memory && record.memory.totalKb > 0) {
    const totalKb = record.memory.totalKb;
    const availableKb = clamp(record.memory.availableKb, 0, totalKb);
    const usedKb = totalKb - availableKb;
    memory = { usedKb, totalKb, availableKb, percent: (usedKb / totalKb) * 100 };
  }
  const uptime = record.uptimeSecs;
  return {
    last: record,
    supported: true,
    cpuPercent,
    history,
    memory,
    network,
    uptimeSecs: typeof uptime === 'number' && Number.isFinite(uptime) && uptime >= 0 ? uptime : null,
    sessions: record.sessions ?? null,
    disk: record.disk ?? null,
    stale: false,
  };
}

export const SAMPLE_DELAY_MS = 3000;
export const BACKOFF_DELAY_MS = 60000;
const ERRORS_BEFORE_BACKOFF = 3;

export interface MetricsPoller {
  // All running conditions together: metrics on, tab active and open, page visible, a core.
  setRunning(running: boolean): void;
  dispose(): void;
}

// One poller per tab and session id. At most one sample is in flight; the next is due a fixed
// delay after the previous answer.
export function createMetricsPoller(sessionId: number, onModel: (model: MetricsModel) => void): MetricsPoller {
  let model = initialMetrics();
  let errors = 0;
  let answered = false;
  let finished = false;
  let running = false;
  let inFlight = false;
  let dueAt = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const clear = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  const arm = () => {
    if (!running || finished || inFlight || timer !== null) return;
    timer = setTimeout(sample, Math.max(0, dueAt - Date.now()));
  };

  const outcome = (rejection: unknown): number | null => {
    const kind = isErrorRecord(rejection) ? rejection.kind : undefined;
    if (kind === 'busy') return SAMPLE_DELAY_MS;
    if (kind === 'notConnected') return null;
    errors += 1;
    if (answered) model = { ...model, stale: true };
    if (errors >= ERRORS_BEFORE_BACKOFF) {
      errors = 0;
      return BACKOFF_DELAY_MS;
    }
    return SAMPLE_DELAY_MS;
  };

  async function sample() {
    timer = null;
    if (!running || finished) return;
    inFlight = true;
    let delay: number | null;
    try {
      const record = await hostStatsApi.sample(sessionId);
      if (finished) return;
      answered = true;
      errors = 0;
      model = applySample(model, record);
      delay = record.supported ? SAMPLE_DELAY_MS : null;
    } catch (rejection) {
      if (finished) return;
      delay = outcome(rejection);
    } finally {
      inFlight = false;
    }
    if (delay === null) finished = true;
    else dueAt = Date.now() + delay;
    onModel(model);
    arm();
  }

  return {
    setRunning(next) {
      running = next;
      if (next) arm();
      else clear();
    },
    dispose() {
      finished = true;
      clear();
    },
  };
}
