// The value texts of the checks and the copyable report of a run.
import { formatDateTime, formatFixed, formatTimeSeconds } from '../i18n/format';
import { translate } from '../i18n/lookup';
import { ROW_LIMIT, displayTarget, runSummary, type DiagRunView, type TcpRow } from './store';

// Two decimals below 1, one below 100, none from 100 on; "—" for nothing.
export function valueText(value: number | null | undefined): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return translate('common.none');
  return formatFixed(value, value < 1 ? 2 : value < 100 ? 1 : 0);
}

export function msText(value: number | null | undefined): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return translate('common.none');
  return translate('diag.units.ms', { value: valueText(value) });
}

export function percentText(value: number): string {
  return translate('diag.units.percent', { value: formatFixed(value, Number.isInteger(value) ? 0 : 1) });
}

const TCP_ERRORS = new Set(['refused', 'timeout', 'unreachable', 'reset']);

export function tcpResultText(row: Pick<TcpRow, 'ok' | 'error'>): string {
  if (row.ok) return translate('diag.tcp.open');
  if (row.error && TCP_ERRORS.has(row.error)) return translate(`diag.tcp.errors.${row.error}`);
  return row.error || translate('diag.tcp.errors.failed');
}

export function runReport(run: DiagRunView): string {
  const lines = [
    translate(`diag.report.title.${run.kind}`, { target: displayTarget(run) }),
    translate('diag.report.started', { at: formatDateTime(run.startedAt) }),
  ];
  if (run.dropped > 0) lines.push(translate('diag.report.dropped', { count: run.dropped, limit: ROW_LIMIT }));
  lines.push('');
  for (const row of run.rows) {
    if (row.type === 'hop') {
      const rtt = row.rttMs && row.rttMs.length > 0 ? row.rttMs.map((value) => msText(value)).join('  ') : '*';
      lines.push(translate('diag.report.hop', { hop: row.hop, address: row.address ?? '*', rtt }));
    } else if (row.type === 'tcp') {
      const time = formatTimeSeconds(row.at);
      lines.push(
        translate('diag.report.tcp', { seq: row.seq, time, result: tcpResultText(row), rtt: msText(row.rttMs) }),
      );
    } else if (row.rttMs === null) {
      lines.push(translate('diag.report.probeLost', { seq: row.seq, time: formatTimeSeconds(row.at) }));
    } else {
      const time = formatTimeSeconds(row.at);
      const ttl = row.ttl === null ? '' : translate('diag.report.probeTtl', { ttl: row.ttl });
      lines.push(
        translate('diag.report.probe', { seq: row.seq, time, address: row.address ?? '', rtt: msText(row.rttMs) }) +
          ttl,
      );
    }
  }
  if (run.error) lines.push('', translate('diag.report.error', { message: run.error.message }));
  lines.push('');
  if (run.kind === 'traceroute') {
    const hops = run.rows.filter((row) => row.type === 'hop');
    lines.push(
      translate('diag.report.route', { hops: hops.length, answered: hops.filter((row) => row.address).length }),
    );
  } else {
    const summary = runSummary(run.totals);
    lines.push(
      translate('diag.report.summary', {
        sent: summary.sent,
        received: summary.received,
        loss: percentText(summary.lossPct),
        min: valueText(summary.min),
        avg: valueText(summary.avg),
        max: valueText(summary.max),
        jitter: valueText(summary.jitter),
      }),
    );
  }
  return lines.join('\n');
}
