// The diagnostics page: the check form, the result of each tab's shown run, the DNS answer and
// the list of active watches. Every piece of state but the view's own lives in the store.
import '../styles/diag.css';

import { Activity, Check, ChevronDown, Copy, Globe, Loader2, Plug, Route, Square, X } from 'lucide-react';
import { Switch } from 'radix-ui';
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';

import { HostTile } from '../hosts/HostTile';
import { formatNumber, formatTime, formatTimeSeconds } from '../i18n/format';
import { useT } from '../i18n/lookup';
import { useCopy } from '../lib/clipboard';
import { describeError } from '../lib/errors';
import { shownProblem, useSaveGuard } from '../lib/saveGuard';
import { filterHosts, hostAddress, hostMetaOf, unsupportedProxy } from '../hosts/helpers';
import { useHostsMeta } from '../hosts/meta';
import { loadHosts } from '../hosts/store';
import { useHostList, hostListStore } from '../hosts/store';
import { CHART_BASE, CHART_HEIGHT, answeredRuns, chartScale, xPositions, yOf } from './chart';
import { msText, percentText, runReport, tcpResultText, valueText } from './report';
import { trimWhiteSpace } from '../lib/textRules';
import {
  DIAG_TABS,
  INTERVALS,
  MAX_ACTIVE_RUNS,
  POINT_LIMIT,
  ROW_LIMIT,
  canStartRun,
  checkTarget,
  dismissRun,
  displayTarget,
  endpointOf,
  isActive,
  lookupTarget,
  runSummary,
  setDiagForm,
  showRun,
  sshPortOf,
  startRun,
  stopRun,
  useDiag,
  type Availability,
  type DiagForm,
  type DiagKind,
  type DiagRunView,
  type DiagTab,
  type HopRow,
} from './store';
import { PageSelect } from '../components/PageSelect';

const TAB_ICONS: Record<DiagTab, typeof Activity> = { ping: Activity, traceroute: Route, tcp: Plug, dns: Globe };
const HOST_LIST_LIMIT = 60;
const CHART_WIDTH = 600;

// Digits only, at most six of them.
export function numberFieldText(typed: string): string {
  return typed.replace(/\D/g, '').slice(0, 6);
}

export type NumberProblem = 'range' | 'zeroCount';

// What a number field's text gives: its value (null for an emptied field that may be empty), or
// the problem that keeps it from being taken. A number out of range is refused, not clamped: a
// count of 0 packets, clamped, ran one that the user never asked for, where the core reads 0 as
// a run without a limit.
export function numberFieldValue(
  text: string,
  min: number,
  max: number,
  rules: { clearable: boolean; count: boolean },
): { value: number | null } | { problem: NumberProblem } {
  if (text === '') return rules.clearable ? { value: null } : { problem: 'range' };
  const value = Number(text);
  if (value === 0 && rules.count) return { problem: 'zeroCount' };
  return value < min || value > max ? { problem: 'range' } : { value };
}

// The value is taken on leaving the field or on Enter; one it refuses stays as typed, with its
// reason, and keeps the form from starting a check until it is mended.
function NumberField({
  id,
  label,
  min,
  max,
  value,
  placeholder,
  disabled,
  count = false,
  onValue,
}: {
  id: string;
  label: string;
  min: number;
  max: number;
  value: number | null;
  placeholder?: string;
  disabled?: boolean;
  count?: boolean;
  onValue: (value: number | null) => void;
}) {
  const t = useT();
  const [text, setText] = useState<string | null>(null);
  // A field that no longer counts (a continuous check) forgets what was typed into it.
  useEffect(() => {
    if (disabled) setText(null);
  }, [disabled]);
  const shown = text ?? (value === null ? '' : String(value));
  const read = text === null ? null : numberFieldValue(text, min, max, { clearable: placeholder !== undefined, count });
  const problem = read !== null && 'problem' in read ? read.problem : null;
  const take = () => {
    if (read === null || !('value' in read)) return;
    onValue(read.value);
    setText(null);
  };
  return (
    <>
      <label className="diag-field" htmlFor={id}>
        <span>{label}</span>
        <input
          id={id}
          className="input"
          inputMode="numeric"
          value={shown}
          placeholder={placeholder}
          disabled={disabled}
          aria-invalid={problem !== null}
          aria-describedby={problem === null ? undefined : `${id}-problem`}
          onChange={(event) => setText(numberFieldText(event.target.value))}
          onBlur={take}
          onKeyDown={(event) => {
            if (event.key !== 'Enter') return;
            // The value is taken first, then Enter acts as the form's main button.
            event.preventDefault();
            take();
            event.currentTarget.form?.requestSubmit();
          }}
        />
      </label>
      {problem !== null && (
        <p id={`${id}-problem`} className="error-line">
          {t(`diag.options.problems.${problem}`, { field: label, min: formatNumber(min), max: formatNumber(max) })}
        </p>
      )}
    </>
  );
}

function SwitchField({
  id,
  label,
  checked,
  disabled,
  title,
  onChange,
}: {
  id: string;
  label: string;
  checked: boolean;
  disabled?: boolean;
  title?: string;
  onChange: (value: boolean) => void;
}) {
  return (
    <div className="diag-switch" title={title}>
      <Switch.Root id={id} className="switch" checked={checked} disabled={disabled} onCheckedChange={onChange}>
        <Switch.Thumb className="switch-thumb" />
      </Switch.Root>
      <label htmlFor={id}>{label}</label>
    </div>
  );
}

function StateDot({ state }: { state: Availability }) {
  return <span className={`diag-dot ${state}`} aria-hidden="true" />;
}

function intervalText(t: ReturnType<typeof useT>, value: number): string {
  if (value < 1000) return t('diag.units.ms', { value });
  const seconds = value / 1000;
  return t('diag.units.seconds', { value: Number.isInteger(seconds) ? seconds : seconds.toFixed(1) });
}

// ---- Tabs --------------------------------------------------------------------------------

function Tabs({ tab, runs }: { tab: DiagTab; runs: readonly DiagRunView[] }) {
  const t = useT();
  const refs = useRef<Partial<Record<DiagTab, HTMLButtonElement | null>>>({});
  const choose = (next: DiagTab) => {
    setDiagForm({ tab: next });
    refs.current[next]?.focus();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    const index = DIAG_TABS.indexOf(tab);
    const last = DIAG_TABS.length - 1;
    const target =
      event.key === 'ArrowRight'
        ? (index + 1) % DIAG_TABS.length
        : event.key === 'ArrowLeft'
          ? (index + last) % DIAG_TABS.length
          : event.key === 'Home'
            ? 0
            : event.key === 'End'
              ? last
              : null;
    if (target === null) return;
    event.preventDefault();
    choose(DIAG_TABS[target]);
  };
  return (
    <div className="diag-tabs" role="tablist" aria-label={t('diag.tabs.label')} onKeyDown={onKeyDown}>
      {DIAG_TABS.map((id) => {
        const Icon = TAB_ICONS[id];
        const busy = id !== 'dns' && runs.some((run) => run.kind === id && isActive(run));
        return (
          <button
            key={id}
            ref={(element) => {
              refs.current[id] = element;
            }}
            type="button"
            role="tab"
            id={`diag-tab-${id}`}
            aria-selected={tab === id}
            tabIndex={tab === id ? 0 : -1}
            className="diag-tab"
            onClick={() => choose(id)}
          >
            <Icon size={14} aria-hidden="true" />
            {t(`diag.tabs.${id}`)}
            {busy && <span className="diag-activity" aria-hidden="true" />}
          </button>
        );
      })}
    </div>
  );
}

// ---- Target field ------------------------------------------------------------------------

function TargetField({ form, problem, onSubmit }: { form: DiagForm; problem: string | null; onSubmit: () => void }) {
  const t = useT();
  const hosts = useHostList((state) => state.hosts?.hosts ?? null);
  const doc = useHostsMeta((state) => state.doc);
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState<string | null>(null);
  const [highlight, setHighlight] = useState(-1);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const entries = filterHosts(hosts ?? [], doc, query ?? '').slice(0, HOST_LIST_LIMIT);
  const visible = open && (entries.length > 0 || (query ?? '') !== '');

  const show = () => {
    if (!open) {
      setOpen(true);
      setQuery(null);
      setHighlight(-1);
      if (hostListStore.get().hosts === null) void loadHosts();
    }
  };
  const close = () => {
    setOpen(false);
    setHighlight(-1);
  };
  const pick = (alias: string) => {
    setDiagForm({ target: alias });
    close();
    input.current?.focus();
  };
  const move = (next: number) => {
    setHighlight(next);
    list.current?.children[next]?.scrollIntoView?.({ block: 'nearest' });
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      if (!visible) {
        show();
        return;
      }
      if (entries.length === 0) return;
      const down = event.key === 'ArrowDown';
      if (highlight < 0) move(down ? 0 : entries.length - 1);
      else move((highlight + (down ? 1 : entries.length - 1)) % entries.length);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      if (visible && highlight >= 0 && entries[highlight]) {
        pick(entries[highlight].alias);
      } else {
        close();
        onSubmit();
      }
    } else if (event.key === 'Escape' && open) {
      event.preventDefault();
      close();
    }
  };

  return (
    <div className="diag-target">
      <label htmlFor="diag-target">{t('diag.target.label')}</label>
      <div className="diag-combo">
        <input
          id="diag-target"
          ref={input}
          className="input mono"
          role="combobox"
          aria-expanded={visible}
          aria-controls="diag-hosts"
          aria-autocomplete="list"
          aria-activedescendant={visible && highlight >= 0 ? `diag-host-${highlight}` : undefined}
          aria-invalid={problem !== null}
          aria-describedby={problem === null ? undefined : 'diag-target-problem'}
          placeholder={t('diag.target.placeholder')}
          spellCheck={false}
          autoComplete="off"
          autoCapitalize="off"
          autoCorrect="off"
          value={form.target}
          // A refused check brings the focus back here: the list stays shut then, so that the
          // reason under the field stays in sight; a click or typing opens it.
          onFocus={() => problem === null && show()}
          onClick={show}
          onBlur={close}
          onChange={(event) => {
            setDiagForm({ target: event.target.value });
            setQuery(event.target.value);
            setHighlight(-1);
            setOpen(true);
          }}
          onKeyDown={onKeyDown}
        />
        <button
          type="button"
          className="icon-button"
          tabIndex={-1}
          aria-label={t('diag.target.hosts')}
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => (open ? close() : (input.current?.focus(), show()))}
        >
          <ChevronDown size={14} />
        </button>
        {visible && (
          <ul id="diag-hosts" ref={list} className="diag-host-list" role="listbox" aria-label={t('diag.target.hosts')}>
            {entries.length === 0 && <li className="hint">{t('diag.target.noHosts')}</li>}
            {entries.map((host, index) => {
              const proxy = unsupportedProxy(host);
              return (
                <li
                  key={host.alias}
                  id={`diag-host-${index}`}
                  role="option"
                  aria-selected={index === highlight}
                  className="diag-host-option"
                  onMouseDown={(event) => event.preventDefault()}
                  onMouseEnter={() => setHighlight(index)}
                  onClick={() => pick(host.alias)}
                >
                  <HostTile host={host} meta={hostMetaOf(doc, host.alias)} size="sm" />
                  <span className="diag-host-alias">{host.alias}</span>
                  <span className="hint mono">{hostAddress(host)}</span>
                  {proxy && <span className="badge warn">{proxy}</span>}
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </div>
  );
}

function ProxyNote({ target }: { target: string }) {
  const t = useT();
  const host = useHostList((state) => state.hosts?.hosts.find((entry) => entry.alias === target));
  const what = host ? unsupportedProxy(host) : null;
  if (!host || !what) return null;
  const via = host.proxyJump ?? host.proxyCommand ?? '';
  return (
    <p className="hint diag-note">
      {t('diag.target.proxyJump', { alias: host.alias, via, what, host: host.hostname })}
    </p>
  );
}

// ---- Form --------------------------------------------------------------------------------

function CheckForm({ form, runs, shown }: { form: DiagForm; runs: readonly DiagRunView[]; shown: DiagRunView | null }) {
  const t = useT();
  const [tried, setTried] = useState(false);
  const dnsLoading = useDiag((state) => state.dns.status === 'loading');
  const activeCount = runs.filter(isActive).length;
  const target = trimWhiteSpace(form.target);
  const stoppable = form.tab !== 'dns' && shown !== null && isActive(shown) && shown.target === target;
  const atLimit = activeCount >= MAX_ACTIVE_RUNS;
  const problem = checkTarget(form.target);

  const checked = useSaveGuard<HTMLFormElement>();
  const targetProblem = tried ? problem : null;
  // A shown run stops whatever the fields hold; anything else starts only from fields without a
  // problem, and a refusal shows every problem and takes the user to the first, in page order.
  const submit = () => {
    if (stoppable && shown) return stopRun(shown.key);
    setTried(true);
    if (problem !== null || shownProblem(checked.scope.current) !== null) return checked.focusOnceShown();
    if (form.tab === 'dns') void lookupTarget();
    else if (canStartRun()) startRun(form.tab);
  };

  let button: ReactNode;
  if (form.tab === 'dns') {
    button = (
      <button type="submit" className="button primary" disabled={dnsLoading}>
        {t('diag.actions.resolve')}
      </button>
    );
  } else if (stoppable && shown) {
    const stopping = shown.status === 'stopping';
    button = (
      <button type="submit" className="button danger" disabled={stopping}>
        {t(stopping ? 'diag.actions.stopping' : 'diag.actions.stop')}
      </button>
    );
  } else {
    button = (
      <button type="submit" className="button primary" disabled={atLimit}>
        {t('diag.actions.start')}
      </button>
    );
  }

  const watching = form.tab === 'ping' || form.tab === 'tcp';
  const continuousKey = form.tab === 'ping' ? 'pingContinuous' : 'tcpContinuous';
  return (
    <form
      ref={checked.scope}
      className="card diag-form"
      aria-label={t('diag.form.label')}
      noValidate
      onSubmit={(event) => {
        event.preventDefault();
        submit();
      }}
    >
      <div className="diag-form-row">
        <TargetField form={form} problem={targetProblem} onSubmit={submit} />
        {button}
      </div>
      {targetProblem !== null && (
        <p id="diag-target-problem" className="error-line">
          {t(`diag.target.problems.${targetProblem}`)}
        </p>
      )}
      <ProxyNote target={target} />
      {form.tab !== 'dns' && (
        <div className="diag-options">
          {form.tab === 'ping' && (
            <NumberField
              id="diag-count"
              label={t('diag.options.count')}
              min={1}
              max={10000}
              value={form.pingCount}
              count
              disabled={form.pingContinuous || form.notifyUp}
              onValue={(value) => setDiagForm({ pingCount: value ?? form.pingCount })}
            />
          )}
          {form.tab === 'tcp' && (
            <>
              <NumberField
                id="diag-port"
                label={t('diag.options.port')}
                min={1}
                max={65535}
                value={form.tcpPort === '' ? null : Number(form.tcpPort)}
                placeholder={t('diag.options.portPlaceholder', { port: sshPortOf(target) })}
                onValue={(value) => setDiagForm({ tcpPort: value === null ? '' : String(value) })}
              />
              <NumberField
                id="diag-attempts"
                label={t('diag.options.attempts')}
                min={1}
                max={10000}
                value={form.tcpCount}
                count
                disabled={form.tcpContinuous || form.notifyUp}
                onValue={(value) => setDiagForm({ tcpCount: value ?? form.tcpCount })}
              />
            </>
          )}
          {watching && (
            <>
              <SwitchField
                id="diag-continuous"
                label={t('diag.options.continuous')}
                title={t('diag.options.continuousHint')}
                checked={form[continuousKey] || form.notifyUp}
                disabled={form.notifyUp}
                onChange={(value) => setDiagForm({ [continuousKey]: value })}
              />
              <label className="diag-field" htmlFor="diag-interval">
                <span>{t('diag.options.interval')}</span>
                <PageSelect
                  id="diag-interval"
                  className="input"
                  value={form.intervalMs}
                  onChange={(event) => setDiagForm({ intervalMs: Number(event.target.value) })}
                >
                  {INTERVALS.map((value) => (
                    <option key={value} value={value}>
                      {intervalText(t, value)}
                    </option>
                  ))}
                </PageSelect>
              </label>
            </>
          )}
          {form.tab === 'traceroute' && (
            <NumberField
              id="diag-hops"
              label={t('diag.options.maxHops')}
              min={1}
              max={64}
              value={form.maxHops}
              onValue={(value) => setDiagForm({ maxHops: value ?? form.maxHops })}
            />
          )}
        </div>
      )}
      {watching && (
        <fieldset className="diag-watch">
          <legend>{t('diag.watch.label')}</legend>
          <SwitchField
            id="diag-on-up"
            label={t('diag.watch.onUp')}
            checked={form.notifyUp}
            onChange={(notifyUp) => setDiagForm({ notifyUp })}
          />
          <SwitchField
            id="diag-on-down"
            label={t('diag.watch.onDown')}
            checked={form.notifyDown}
            onChange={(notifyDown) => setDiagForm({ notifyDown })}
          />
          <SwitchField
            id="diag-stop-on-up"
            label={t('diag.watch.stopOnUp')}
            checked={form.notifyUp && form.stopOnUp}
            disabled={!form.notifyUp}
            onChange={(stopOnUp) => setDiagForm({ stopOnUp })}
          />
          <p className="hint">{t('diag.watch.hint')}</p>
        </fieldset>
      )}
      {atLimit && form.tab !== 'dns' && !stoppable && <p className="hint diag-limit">{t('diag.actions.limit')}</p>}
    </form>
  );
}

// ---- DNS ---------------------------------------------------------------------------------

function DnsResult() {
  const t = useT();
  const dns = useDiag((state) => state.dns);
  const { copied, error, copy } = useCopy();
  if (dns.status === 'idle') {
    return (
      <div className="card diag-empty">
        <h3>{t('diag.dns.emptyTitle')}</h3>
        <p className="hint">{t('diag.dns.empty')}</p>
      </div>
    );
  }
  return (
    <section className="card diag-result" aria-label={t('diag.dns.title', { target: dns.target })}>
      <header className="diag-result-head">
        <h3>{t('diag.dns.title', { target: dns.target })}</h3>
        {dns.at !== null && <span className="hint">{t('diag.dns.checked', { time: formatTimeSeconds(dns.at) })}</span>}
      </header>
      {dns.status === 'loading' && <p className="hint">{t('diag.dns.resolving')}</p>}
      {dns.status === 'failed' && (
        <p className="error-line" role="alert">
          {dns.error && t(dns.error.key, dns.error.values)}
        </p>
      )}
      {dns.status === 'done' && dns.result && (
        <>
          <dl className="diag-dns">
            <dt>{t('diag.dns.host')}</dt>
            <dd className="mono">{dns.result.host}</dd>
            <dt>{t('diag.dns.port')}</dt>
            <dd>{dns.result.port}</dd>
            <dt>{t('diag.dns.addresses')}</dt>
            <dd>{t('diag.dns.count', { count: dns.result.addresses.length })}</dd>
          </dl>
          {error && <p className="error-line">{error}</p>}
          <ul className="diag-addresses">
            {dns.result.addresses.map((address) => (
              <li key={address}>
                <span className="badge">{t(address.includes(':') ? 'diag.dns.family.v6' : 'diag.dns.family.v4')}</span>
                <span className="mono">{address}</span>
                <button
                  type="button"
                  className="icon-button"
                  aria-label={t('diag.dns.copy', { address })}
                  onClick={() => void copy(address, address)}
                >
                  {copied === address ? <Check size={14} /> : <Copy size={14} />}
                  {copied === address && <span className="hint">{t('common.copied')}</span>}
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}

// ---- Result card -------------------------------------------------------------------------

const STATUS_TONES: Record<DiagRunView['status'], string> = {
  starting: 'muted',
  running: 'brand',
  stopping: 'muted',
  done: 'ok',
  stopped: 'muted',
  failed: 'danger',
};

function Tile({ label, value, sub, tone }: { label: string; value: string; sub?: string; tone?: string }) {
  return (
    <div className={`diag-tile${tone ? ` ${tone}` : ''}`}>
      <span className="hint">{label}</span>
      <strong>{value}</strong>
      {sub && <span className="hint">{sub}</span>}
    </div>
  );
}

const mean = (values: readonly number[]) =>
  values.length === 0 ? null : values.reduce((a, b) => a + b, 0) / values.length;

function Tiles({ run }: { run: DiagRunView }) {
  const t = useT();
  if (run.kind === 'traceroute') {
    const hops = run.rows.filter((row): row is HopRow => row.type === 'hop');
    const last = [...hops].reverse().find((row) => row.address);
    return (
      <div className="diag-tiles" role="group" aria-label={t('diag.tiles.label')}>
        <Tile
          label={t('diag.tiles.hops')}
          value={String(hops.length)}
          sub={t('diag.tiles.answered', { count: hops.filter((row) => row.address).length })}
        />
        <Tile label={t('diag.tiles.lastHop')} value={last?.address ?? t('common.none')} />
        <Tile label={t('diag.tiles.lastRtt')} value={msText(mean(last?.rttMs ?? []))} />
      </div>
    );
  }
  const summary = runSummary(run.totals);
  const tcp = run.kind === 'tcp';
  const lossTone = summary.sent === 0 || summary.lossPct === 0 ? undefined : summary.lossPct >= 100 ? 'danger' : 'warn';
  const range = [summary.min, summary.avg, summary.max].map(valueText).join(' / ');
  return (
    <div className="diag-tiles" role="group" aria-label={t('diag.tiles.label')}>
      <Tile
        label={t(tcp ? 'diag.tiles.attempts' : 'diag.tiles.sent')}
        value={String(summary.sent)}
        sub={t(tcp ? 'diag.tiles.open' : 'diag.tiles.received', { count: summary.received })}
      />
      <Tile label={t('diag.tiles.loss')} value={percentText(summary.lossPct)} tone={lossTone} />
      <Tile
        label={t('diag.tiles.minAvgMax')}
        value={summary.avg === null ? range : `${range} ${t('diag.units.msShort')}`}
      />
      <Tile label={t('diag.tiles.jitter')} value={msText(summary.jitter)} />
    </div>
  );
}

export function LatencyChart({ points }: { points: readonly (number | null)[] }) {
  const t = useT();
  const newest = points.length === 0 ? undefined : points[points.length - 1];
  const answered = points.filter((point): point is number => point !== null);
  const scale = chartScale(points);
  const xs = xPositions(points.length, CHART_WIDTH);
  const runs = answeredRuns(points);
  const label = t('diag.chart.label', {
    count: points.length,
    min: msText(answered.length ? Math.min(...answered) : null),
    max: msText(answered.length ? Math.max(...answered) : null),
    last: newest === undefined ? t('common.none') : newest === null ? t('diag.chart.lost') : msText(newest),
    lost: points.length - answered.length,
  });
  return (
    <section className="diag-chart">
      <header className="diag-result-head">
        <h4>{t('diag.chart.title')}</h4>
        <span className="hint">{t('diag.chart.caption', { count: points.length, limit: POINT_LIMIT })}</span>
        <span className="hint">
          {t('diag.chart.current')}{' '}
          {newest === undefined ? (
            t('common.none')
          ) : newest === null ? (
            <span className="danger-text">{t('diag.chart.lost')}</span>
          ) : (
            msText(newest)
          )}
        </span>
      </header>
      {points.length === 0 ? (
        <p className="hint">{t('diag.chart.empty')}</p>
      ) : (
        <svg
          role="img"
          aria-label={label}
          viewBox={`0 0 ${CHART_WIDTH} ${CHART_HEIGHT}`}
          preserveAspectRatio="none"
          height={CHART_HEIGHT}
          width="100%"
        >
          <line className="diag-guide" x1={0} x2={CHART_WIDTH} y1={10} y2={10} strokeDasharray="4 4" />
          <line className="diag-guide" x1={0} x2={CHART_WIDTH} y1={60} y2={60} strokeDasharray="4 4" />
          <line className="diag-base" x1={0} x2={CHART_WIDTH} y1={CHART_BASE} y2={CHART_BASE} />
          <text x={2} y={9} className="diag-scale">
            {t('diag.units.ms', { value: Number.isInteger(scale) ? scale : scale.toFixed(1) })}
          </text>
          <text x={2} y={CHART_BASE - 2} className="diag-scale">
            0
          </text>
          {runs.map((indexes) => {
            const coords = indexes.map((index) => [xs[index], yOf(points[index] as number, scale)] as const);
            if (coords.length === 1)
              return <circle key={indexes[0]} className="diag-line" cx={coords[0][0]} cy={coords[0][1]} r={2.5} />;
            const path = coords.map(([x, y], index) => `${index === 0 ? 'M' : 'L'}${x},${y}`).join(' ');
            const area = `${path} L${coords[coords.length - 1][0]},${CHART_BASE} L${coords[0][0]},${CHART_BASE} Z`;
            return (
              <g key={indexes[0]}>
                <path className="diag-area" d={area} />
                <path className="diag-line" d={path} fill="none" />
              </g>
            );
          })}
          {points.map((point, index) =>
            point === null ? (
              <line
                key={`lost-${index}`}
                className="diag-loss"
                x1={xs[index]}
                x2={xs[index]}
                y1={CHART_BASE + 2}
                y2={CHART_BASE + 8}
              />
            ) : null,
          )}
        </svg>
      )}
      <p className="diag-legend hint">
        <span className="diag-legend-line" aria-hidden="true" /> {t('diag.chart.latency')}{' '}
        <span className="diag-legend-loss" aria-hidden="true" /> {t('diag.chart.lost')}
      </p>
    </section>
  );
}

function Bar({ value, largest }: { value: number | null; largest: number }) {
  if (value === null || largest <= 0) return null;
  const width = Math.min(100, Math.max(2, (value / largest) * 100));
  return <span className="diag-bar" style={{ width: `${width}%` }} aria-hidden="true" />;
}

function AnswersTable({ run }: { run: DiagRunView }) {
  const t = useT();
  const latencies = run.rows.flatMap((row) =>
    row.type === 'hop' ? (row.rttMs ?? []) : row.rttMs === null ? [] : [row.rttMs],
  );
  const largest = latencies.length ? Math.max(...latencies) : 0;
  const none = t('common.none');
  const columns =
    run.kind === 'ping'
      ? ['seq', 'time', 'address', 'rtt', 'ttl']
      : run.kind === 'tcp'
        ? ['seq', 'time', 'result', 'rtt']
        : ['hop', 'address', 'rtt'];
  const rows = run.kind === 'traceroute' ? run.rows : [...run.rows].reverse();
  const latencyCell = (value: number | null) =>
    value === null ? (
      t('diag.table.noAnswer')
    ) : (
      <>
        {msText(value)}
        <Bar value={value} largest={largest} />
      </>
    );
  return (
    <section className="diag-answers">
      <h4>{t('diag.table.label')}</h4>
      {run.dropped > 0 && run.kind !== 'traceroute' && (
        <p className="hint">{t('diag.table.truncated', { limit: ROW_LIMIT })}</p>
      )}
      {rows.length === 0 ? (
        <p className="hint">{isActive(run) ? t('diag.table.waiting') : none}</p>
      ) : (
        <table className="diag-table" aria-label={t('diag.table.label')}>
          <thead>
            <tr>
              {columns.map((column) => (
                <th key={column}>{t(`diag.table.${column}`)}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((row) => {
              if (row.type === 'hop') {
                const answered = (row.rttMs ?? []).filter((value) => value !== null);
                const values =
                  row.rttMs && row.rttMs.length > 0 ? row.rttMs.map((value) => valueText(value)).join('  ') : '*';
                return (
                  <tr key={row.hop}>
                    <td>{row.hop}</td>
                    <td className="mono">{row.address ?? '*'}</td>
                    <td>
                      {answered.length > 0 ? t('diag.units.ms', { value: values }) : values}
                      <Bar value={mean(answered)} largest={largest} />
                    </td>
                  </tr>
                );
              }
              if (row.type === 'tcp') {
                return (
                  <tr key={row.seq}>
                    <td>{row.seq}</td>
                    <td>{formatTimeSeconds(row.at)}</td>
                    <td
                      className={row.ok ? 'ok-text' : 'danger-text'}
                      title={row.ok ? undefined : (row.error ?? undefined)}
                    >
                      {tcpResultText(row)}
                    </td>
                    <td>{row.ok ? latencyCell(row.rttMs) : none}</td>
                  </tr>
                );
              }
              return (
                <tr key={row.seq}>
                  <td>{row.seq}</td>
                  <td>{formatTimeSeconds(row.at)}</td>
                  <td className="mono">{row.address || none}</td>
                  <td>{latencyCell(row.rttMs)}</td>
                  <td>{row.ttl ?? none}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </section>
  );
}

function ResultCard({ run }: { run: DiagRunView }) {
  const t = useT();
  const { copied, error: copyError, copy } = useCopy();
  const active = isActive(run);
  const watched = run.kind !== 'traceroute' && (run.notify.onUp || run.notify.onDown);
  const parts = [t('diag.run.started', { time: formatTimeSeconds(run.startedAt) })];
  if (run.kind !== 'traceroute') {
    parts.push(
      run.count === 0 ? t('diag.run.continuous') : t('diag.run.progress', { done: run.totals.sent, count: run.count }),
    );
  }
  const waitEnded = run.status === 'done' && run.notify.onUp && run.notify.stopOnUp && run.state === 'up';
  const described = run.error ? describeError(run.error) : null;
  return (
    <section className="card diag-result" aria-label={t('diag.run.label')}>
      <header className="diag-result-head">
        <h3>{t(`diag.run.title.${run.kind}`, { target: displayTarget(run) })}</h3>
        <span className={`badge ${STATUS_TONES[run.status]}`}>
          {run.status === 'running' && <span className="diag-pulse" aria-hidden="true" />}
          {t(`diag.run.status.${run.status}`)}
        </span>
        <span className="spacer" />
        <button
          type="button"
          className="button secondary"
          disabled={run.rows.length === 0 && !run.error}
          onClick={() => void copy(run.key, runReport(run))}
        >
          <Copy size={14} aria-hidden="true" />
          {t(copied === run.key ? 'diag.actions.copied' : 'diag.actions.copy')}
        </button>
        {active ? (
          <button
            type="button"
            className="button danger"
            disabled={run.status === 'stopping'}
            onClick={() => stopRun(run.key)}
          >
            <Square size={14} aria-hidden="true" />
            {t(run.status === 'stopping' ? 'diag.actions.stopping' : 'diag.actions.stop')}
          </button>
        ) : (
          <button type="button" className="button secondary" onClick={() => dismissRun(run.key)}>
            <X size={14} aria-hidden="true" />
            {t('diag.actions.dismiss')}
          </button>
        )}
      </header>
      <p className="hint diag-run-line">
        {parts.join(' · ')}
        {watched && (
          <>
            {' · '}
            <StateDot state={run.state} /> {t('diag.run.stateLine', { state: t(`diag.run.state.${run.state}`) })}
          </>
        )}
      </p>
      {copyError && (
        <p className="error-line" role="alert">
          {copyError}
        </p>
      )}
      {waitEnded && (
        <p className="diag-note ok-text">{t(run.stateInitial ? 'diag.run.alreadyUp' : 'diag.run.waitOver')}</p>
      )}
      {described && (
        <div className="error-line" role="alert">
          {described.text}
          {described.detail && <div className="mono">{described.detail}</div>}
        </div>
      )}
      {run.detached && <p className="hint diag-note">{t('diag.run.detached')}</p>}
      <Tiles run={run} />
      {!run.detached && run.kind !== 'traceroute' && <LatencyChart points={run.points} />}
      {!run.detached && <AnswersTable run={run} />}
    </section>
  );
}

function EmptyResult({ kind }: { kind: DiagKind }) {
  const t = useT();
  return (
    <div className="card diag-empty">
      <h3>{t(`diag.empty.${kind}.title`)}</h3>
      <p className="hint">{t(`diag.empty.${kind}.text`)}</p>
    </div>
  );
}

// ---- Watches -----------------------------------------------------------------------------

function Watches({ runs, shownKeys }: { runs: readonly DiagRunView[]; shownKeys: ReadonlySet<string | null> }) {
  const t = useT();
  const active = runs.filter(isActive);
  return (
    <section className="card diag-watches" aria-label={t('diag.watches.title')}>
      <header className="diag-result-head">
        <h3>{t('diag.watches.title')}</h3>
        <span className="hint">{t('diag.watches.count', { count: active.length, max: MAX_ACTIVE_RUNS })}</span>
      </header>
      {active.length === 0 ? (
        <>
          <p>{t('diag.watches.empty')}</p>
          <p className="hint">{t('diag.watches.emptyHint')}</p>
        </>
      ) : (
        <ul className="diag-watch-list">
          {active.map((run) => {
            const Icon = TAB_ICONS[run.kind];
            const name = run.kind === 'tcp' ? endpointOf(run) : run.target;
            return (
              <li key={run.key} className={`diag-watch-entry${shownKeys.has(run.key) ? ' current' : ''}`}>
                <button
                  type="button"
                  className="diag-watch-show"
                  aria-label={t('diag.watches.show', { target: name })}
                  onClick={() => showRun(run.key)}
                >
                  <Icon size={14} aria-hidden="true" />
                  <span className="mono">{name}</span>
                  <span className="hint">
                    {t(`diag.kinds.${run.kind}`)}
                    {run.kind !== 'traceroute' && (
                      <>
                        {' · '}
                        <StateDot state={run.state} /> {t(`diag.run.state.${run.state}`)}
                      </>
                    )}
                  </span>
                  <span className="hint">
                    {t('diag.watches.since', { time: formatTime(run.startedAt) })}
                    {run.kind !== 'traceroute' &&
                      ` · ${t('diag.watches.answers', { received: run.totals.received, sent: run.totals.sent })}`}
                  </span>
                  {run.notify.onUp && <span className="badge">{t('diag.watches.waitUp')}</span>}
                  {run.notify.onDown && <span className="badge">{t('diag.watches.watchDown')}</span>}
                </button>
                <button
                  type="button"
                  className="icon-button"
                  aria-label={t('diag.watches.stop', { target: name })}
                  disabled={run.status === 'stopping'}
                  onClick={() => stopRun(run.key)}
                >
                  {run.status === 'stopping' ? <Loader2 className="spinner" size={14} /> : <Square size={14} />}
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

// ---- Page --------------------------------------------------------------------------------

export function DiagnosticsPage() {
  const t = useT();
  const form = useDiag((state) => state.form);
  const runs = useDiag((state) => state.runs);
  const shownMap = useDiag((state) => state.shown);
  const shown = form.tab === 'dns' ? null : (runs.find((run) => run.key === shownMap[form.tab as DiagKind]) ?? null);
  return (
    <div className="diag-page">
      <header className="page-header">
        <h2>{t('diag.title')}</h2>
        <p className="hint">{t('diag.description')}</p>
      </header>
      <div className="diag-columns">
        <div className="diag-main">
          <Tabs tab={form.tab} runs={runs} />
          <div role="tabpanel" aria-labelledby={`diag-tab-${form.tab}`} className="diag-panel">
            <CheckForm form={form} runs={runs} shown={shown} />
            {form.tab === 'dns' ? <DnsResult /> : shown ? <ResultCard run={shown} /> : <EmptyResult kind={form.tab} />}
          </div>
        </div>
        <Watches runs={runs} shownKeys={new Set(Object.values(shownMap))} />
      </div>
    </div>
  );
}
