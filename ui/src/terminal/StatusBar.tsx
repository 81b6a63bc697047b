// The bar under a terminal: the host and the tab's state on the left, the server's metrics in
// the middle while the tab is active and open, the theme menu and the panel button on the right.
import { ArrowDown, ArrowUp, Clock, Cpu, HardDrive, Loader2, MemoryStick, Users } from 'lucide-react';
import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';

import { Tip } from '../components/Tip';
import { HostDot } from '../hosts/HostTile';
import { useLanguage } from '../i18n/locale';
import { useT, type Translator } from '../i18n/lookup';
import { hostAddress, hostMetaOf } from '../hosts/helpers';
import { useHostsMeta } from '../hosts/meta';
import { hasCore } from '../lib/host';
import type { TerminalTab } from './tabs';
import { useHostList } from '../hosts/store';
import { createMetricsPoller, initialMetrics, type MetricsModel, type MetricsPoller } from './metrics';
import { gigabytes, megabits, percentText, sparklinePoints, uptimeLong, uptimeShort, usersText } from './metricsText';
import { StatusBarLook } from './Appearance';
import { themeColor, type TerminalTheme } from '../themes/options';
import type { TabState } from './remote';

function subscribeVisibility(listener: () => void) {
  document.addEventListener('visibilitychange', listener);
  return () => document.removeEventListener('visibilitychange', listener);
}

function useDocumentVisible(): boolean {
  return useSyncExternalStore(subscribeVisibility, () => !document.hidden);
}

function useWidth(element: HTMLElement | null): number {
  const [width, setWidth] = useState(0);
  useEffect(() => {
    if (!element || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setWidth(element.clientWidth));
    observer.observe(element);
    setWidth(element.clientWidth);
    return () => observer.disconnect();
  }, [element]);
  return width;
}

// Runs the metrics poller of this tab's session while every condition holds.
export function useMetrics(sessionId: number, running: boolean): MetricsModel {
  const [model, setModel] = useState(initialMetrics);
  const poller = useRef<MetricsPoller | null>(null);
  useEffect(() => {
    setModel(initialMetrics());
    const created = createMetricsPoller(sessionId, setModel);
    poller.current = created;
    return () => created.dispose();
  }, [sessionId]);
  useEffect(() => poller.current?.setRunning(running), [running, sessionId]);
  return model;
}

function Item({ tip, children, stale, t }: { tip: ReactNode[]; children: ReactNode; stale: boolean; t: Translator }) {
  const lines = stale ? [...tip, t('terminal.statusBar.stale')] : tip;
  return (
    <Tip
      text={lines.map((line, index) => (
        <div key={index}>{line}</div>
      ))}
    >
      <span className="status-item" data-stale={stale || undefined} tabIndex={0}>
        {children}
      </span>
    </Tip>
  );
}

function Sparkline({ history, color }: { history: readonly number[]; color: string }) {
  const points = sparklinePoints(history);
  if (points.length < 2) return null;
  const line = points.map(([x, y]) => `${x},${y}`).join(' ');
  const area = `${points[0][0]},14 ${line} ${points[points.length - 1][0]},14`;
  return (
    <svg className="sparkline" width="48" height="14" viewBox="0 0 48 14" aria-hidden="true">
      <polygon points={area} fill={color} opacity={0.2} />
      <polyline points={line} fill="none" stroke={color} strokeWidth={1.25} />
    </svg>
  );
}

function loadTone(theme: TerminalTheme, value: number, red: number, yellow: number): string | undefined {
  if (value >= red) return themeColor(theme, 'red');
  if (value >= yellow) return themeColor(theme, 'yellow');
  return undefined;
}

function Metrics({ model, width, theme }: { model: MetricsModel; width: number; theme: TerminalTheme }) {
  const t = useT();
  const language = useLanguage();
  const record = model.last;
  if (!record) return null;
  const stale = model.stale;
  const items: ReactNode[] = [];
  if (record.cpu) {
    const cpu = model.cpuPercent;
    const tone = cpu === null ? undefined : loadTone(theme, cpu, 90, 70);
    const tip = [
      cpu === null
        ? t('terminal.statusBar.cpu.waiting')
        : t('terminal.statusBar.cpu.label', { value: percentText(cpu) }),
    ];
    if (model.history.length > 1) tip.push(t('terminal.statusBar.cpu.history'));
    items.push(
      <Item key="cpu" tip={tip} stale={stale} t={t}>
        <Cpu size={12} color={themeColor(theme, 'green')} aria-hidden="true" />
        <span style={{ color: tone }} data-metric="cpu">
          {cpu === null ? '—' : t('terminal.statusBar.percent', { value: percentText(cpu) })}
        </span>
        {width >= 650 && <Sparkline history={model.history} color={tone ?? themeColor(theme, 'green')} />}
      </Item>,
    );
  }
  if (model.memory) {
    const { totalKb, usedKb, availableKb, percent } = model.memory;
    const [total, used, free] = gigabytes(totalKb, usedKb, availableKb);
    items.push(
      <Item
        key="memory"
        tip={[t('terminal.statusBar.memory.label', { used, total, percent: percentText(percent), free })]}
        stale={stale}
        t={t}
      >
        <MemoryStick size={12} color={themeColor(theme, 'magenta')} aria-hidden="true" />
        <span data-metric="memory">{t('terminal.statusBar.memory.value', { used, total })}</span>
      </Item>,
    );
  }
  if (record.network && width >= 970) {
    const network = model.network;
    const tip = network
      ? t('terminal.statusBar.network.label', { up: megabits(network.upBps), down: megabits(network.downBps) })
      : t('terminal.statusBar.network.waiting');
    items.push(
      <Item key="network" tip={[tip]} stale={stale} t={t}>
        <ArrowUp size={12} color={themeColor(theme, 'cyan')} aria-hidden="true" />
        <span>{network ? megabits(network.upBps) : '—'}</span>
        <ArrowDown size={12} color={themeColor(theme, 'blue')} aria-hidden="true" />
        <span>{network ? t('terminal.statusBar.network.value', { value: megabits(network.downBps) }) : '—'}</span>
      </Item>,
    );
  }
  if (model.uptimeSecs !== null && width >= 1040) {
    items.push(
      <Item
        key="uptime"
        tip={[t('terminal.statusBar.uptime.label', { value: uptimeLong(model.uptimeSecs, t) })]}
        stale={stale}
        t={t}
      >
        <Clock size={12} color={themeColor(theme, 'yellow')} aria-hidden="true" />
        <span>{uptimeShort(model.uptimeSecs, t)}</span>
      </Item>,
    );
  }
  if (model.sessions && width >= 1200) {
    const users = usersText(model.sessions, t, language);
    items.push(
      <Item key="users" tip={users.tooltip} stale={stale} t={t}>
        <Users size={12} color={themeColor(theme, 'brightBlue')} aria-hidden="true" />
        <span aria-hidden="true">
          {model.sessions.length} {users.names}
        </span>
        <span className="sr-only">{users.summary}</span>
      </Item>,
    );
  }
  if (model.disk) {
    const { mount, totalKb, usedKb, availableKb, usePercent } = model.disk;
    const [total, used, free] = gigabytes(totalKb, usedKb, availableKb);
    const percent = percentText(usePercent);
    const tone = loadTone(theme, usePercent, 95, 85);
    items.push(
      <Item
        key="disk"
        tip={[t('terminal.statusBar.disk.label', { mount, used, total, percent, free })]}
        stale={stale}
        t={t}
      >
        <HardDrive size={12} color={tone} aria-hidden="true" />
        <span style={{ color: tone }}>{t('terminal.statusBar.disk.value', { mount, percent })}</span>
      </Item>,
    );
  }
  return <div className="status-metrics">{items}</div>;
}

export function StatusBar({
  tab,
  state,
  active,
  metricsOn,
  theme,
}: {
  tab: TerminalTab;
  state: TabState;
  active: boolean;
  metricsOn: boolean;
  theme: TerminalTheme;
}) {
  const t = useT();
  const [bar, setBar] = useState<HTMLDivElement | null>(null);
  const width = useWidth(bar);
  const visible = useDocumentVisible();
  const host = useHostList((state) => state.hosts?.hosts.find((entry) => entry.alias === tab.alias) ?? null);
  const meta = useHostsMeta((hostsMeta) => hostMetaOf(hostsMeta.doc, tab.alias));
  const running = metricsOn && active && state.kind === 'open' && visible && hasCore();
  const model = useMetrics(tab.sessionId, running);
  const address = host ? hostAddress(host) : null;
  const stateText = t(`terminal.status.${state.kind}`);
  const tip = [tab.alias, address, stateText].filter((line): line is string => !!line);
  if (model.supported === false) {
    tip.push(t('terminal.statusBar.unsupported'), t('terminal.statusBar.os', { os: model.last?.os ?? '' }));
  }
  let stateMark: ReactNode;
  if (state.kind === 'opening') stateMark = <Loader2 className="spinner" size={12} aria-hidden="true" />;
  else {
    const color =
      state.kind === 'open'
        ? themeColor(theme, 'green')
        : state.kind === 'error'
          ? themeColor(theme, 'red')
          : 'currentColor';
    stateMark = <span className="status-dot" style={{ background: color }} aria-hidden="true" />;
  }
  return (
    <div
      ref={setBar}
      className="status-bar"
      role="group"
      aria-label={t('terminal.statusBar.label')}
      style={{ background: theme.background, color: theme.foreground }}
    >
      <Tip
        text={tip.map((line, index) => (
          <div key={index}>{line}</div>
        ))}
      >
        <span className="status-host" tabIndex={0}>
          <HostDot host={host} meta={meta} />
          <span className="status-alias">{tab.alias}</span>
          {address && width >= 800 && <span className="status-address">{address}</span>}
          {stateMark}
          <span data-status={state.kind}>{stateText}</span>
        </span>
      </Tip>
      {metricsOn && state.kind === 'open' && model.supported === true && (
        <Metrics model={model} width={width} theme={theme} />
      )}
      <StatusBarLook alias={tab.alias} width={width} />
    </div>
  );
}
