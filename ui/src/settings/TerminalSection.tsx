// The Terminal section: the default theme, the hosts with a theme of their own, font and cursor,
// the status bar and the scrollback, all shared by every terminal.
import { Check, X } from 'lucide-react';
import { Switch } from 'radix-ui';
import { useRef, useState, type KeyboardEvent } from 'react';

import { ErrorLine } from '../components/ErrorLine';
import { Tip } from '../components/Tip';
import { compareText, formatFixed } from '../i18n/format';
import { useLanguage } from '../i18n/locale';
import { useT } from '../i18n/lookup';
import { useHostsMeta } from '../hosts/meta';
import { FontForm } from '../terminal/Appearance';
import {
  fontName,
  fontStack,
  resolveTheme,
  themeById,
  themeColor,
  themeDisplayName,
  TERMINAL_THEMES,
  type TerminalTheme,
} from '../themes/options';
import { saveTerminalSetting, setHostTheme, useTerminalSettings } from '../terminal/settings';
import { SectionHeader } from '../components/SectionHeader';
import { PageSelect } from '../components/PageSelect';

const SCROLLBACK_CHOICES = [1000, 5000, 10000, 25000, 50000, 100000];

// The scrollback choices, with the current value among them when it is none of the usual ones.
export function scrollbackChoices(current: number): number[] {
  return [...new Set([...SCROLLBACK_CHOICES, current])].sort((a, b) => a - b);
}

// A prompt and a listing drawn in the theme's colours.
function Sample({
  theme,
  family,
  size,
  lineHeight,
}: {
  theme: TerminalTheme;
  family: string;
  size: number;
  lineHeight?: number;
}) {
  const c = (name: Parameters<typeof themeColor>[1]) => ({ color: themeColor(theme, name) });
  return (
    <pre
      className="terminal-sample"
      aria-hidden="true"
      // What a shell prints, in no language of the interface.
      translate="no"
      style={{
        background: theme.background,
        color: theme.foreground,
        fontFamily: fontStack(family),
        fontSize: size,
        lineHeight,
      }}
    >
      <span style={c('green')}>deploy@web</span>:<span style={c('blue')}>~</span>$ ls -l{'\n'}
      <span style={c('blue')}>app</span> <span style={c('cyan')}>logs</span> README.md{'\n'}
      <span style={c('red')}>error</span> <span style={c('yellow')}>warn</span> <span style={c('magenta')}>info</span>
      {'\n'}
      <span style={c('green')}>deploy@web</span>:<span style={c('blue')}>~</span>${' '}
      <span style={{ background: theme.cursor }}> </span>
    </pre>
  );
}

function DefaultThemeGrid({ current, family }: { current: TerminalTheme; family: string }) {
  const t = useT();
  const grid = useRef<HTMLDivElement>(null);
  const choose = (theme: TerminalTheme) => {
    if (theme.id !== current.id) saveTerminalSetting({ theme: theme.id });
  };
  // Arrows choose the next or previous theme, wrapping around, and move the focus with it.
  const onKeyDown = (event: KeyboardEvent) => {
    const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key];
    if (!step) return;
    event.preventDefault();
    const at = TERMINAL_THEMES.findIndex((theme) => theme.id === current.id);
    const next = TERMINAL_THEMES[(at + step + TERMINAL_THEMES.length) % TERMINAL_THEMES.length];
    choose(next);
    grid.current?.querySelector<HTMLElement>(`[data-theme-id="${next.id}"]`)?.focus();
  };
  return (
    <div
      ref={grid}
      className="terminal-theme-grid"
      role="radiogroup"
      aria-label={t('settings.terminal.defaultThemeGroup')}
      onKeyDown={onKeyDown}
    >
      {TERMINAL_THEMES.map((theme) => {
        const checked = theme.id === current.id;
        return (
          <button
            key={theme.id}
            type="button"
            role="radio"
            aria-checked={checked}
            tabIndex={checked ? 0 : -1}
            data-theme-id={theme.id}
            className="terminal-theme-card"
            onClick={() => choose(theme)}
          >
            <Sample theme={theme} family={family} size={10} />
            <span className="terminal-theme-name">
              {theme.name}
              {checked && <Check size={14} aria-hidden="true" />}
            </span>
          </button>
        );
      })}
    </div>
  );
}

function HostOverrides() {
  const t = useT();
  const language = useLanguage();
  const hosts = useHostsMeta((state) => state.doc?.hosts);
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const overrides = Object.entries(hosts ?? {})
    .filter(([, meta]) => meta.terminalTheme)
    .map(([alias, meta]) => [alias, meta.terminalTheme!] as const)
    .sort(([a], [b]) => compareText(a, b, undefined, language));
  if (overrides.length === 0) return null;
  const reset = async (alias: string) => {
    setBusy((current) => new Set(current).add(alias));
    try {
      await setHostTheme(alias, null);
    } finally {
      setBusy((current) => {
        const next = new Set(current);
        next.delete(alias);
        return next;
      });
    }
  };
  return (
    <section className="settings-block">
      <h3>{t('settings.terminal.overrides')}</h3>
      <ul className="override-chips">
        {overrides.map(([alias, id]) => {
          const theme = themeById(id);
          const chip = (
            <li className="override-chip" data-alias={alias} tabIndex={theme ? undefined : 0}>
              {theme && <span className="override-dot" style={{ background: theme.background }} aria-hidden="true" />}
              <span className="override-alias">{alias}</span>
              <span className="hint">{themeDisplayName(id)}</span>
              <button
                type="button"
                className="icon-button small"
                aria-label={t('settings.terminal.resetOverride', { alias })}
                title={t('settings.terminal.resetOverride', { alias })}
                disabled={busy.has(alias)}
                onClick={() => void reset(alias)}
              >
                <X size={12} />
              </button>
            </li>
          );
          return theme ? (
            <span key={alias}>{chip}</span>
          ) : (
            <Tip key={alias} text={t('settings.terminal.newerTheme')}>
              {chip}
            </Tip>
          );
        })}
      </ul>
    </section>
  );
}

// A switch saved at once, with its label and hints; the metrics switch sits indented under the bar's.
function SwitchRow(props: {
  setting: 'statusBar' | 'statusMetrics';
  checked: boolean;
  disabled?: boolean;
  label: string;
  hints: string[];
}) {
  const id = `terminal-${props.setting}`;
  return (
    <div className={`settings-row${props.setting === 'statusMetrics' ? ' indented' : ''}`}>
      <div className="settings-row-text">
        <label htmlFor={id}>{props.label}</label>
        {props.hints.map((hint) => (
          <p key={hint} className="hint">
            {hint}
          </p>
        ))}
      </div>
      <Switch.Root
        id={id}
        className="switch"
        checked={props.checked}
        disabled={props.disabled}
        onCheckedChange={(on) => saveTerminalSetting({ [props.setting]: on })}
      >
        <Switch.Thumb className="switch-thumb" />
      </Switch.Root>
    </div>
  );
}

export function TerminalSection() {
  const t = useT();
  const language = useLanguage();
  const { settings, error } = useTerminalSettings((state) => state);
  const current = resolveTheme(null, settings.theme);
  return (
    <>
      <SectionHeader title={t('settings.sections.terminal')} description={t('settings.terminal.description')} />
      <ErrorLine error={error} />
      <section className="settings-block">
        <div className="block-head">
          <h3>{t('settings.terminal.defaultTheme')}</h3>
          <span className="block-value">{current.name}</span>
        </div>
        <DefaultThemeGrid current={current} family={settings.fontFamily} />
      </section>
      <HostOverrides />
      <section className="settings-block">
        <h3>{t('settings.terminal.font')}</h3>
        <div className="font-block">
          <FontForm layout="rows" />
          <div className="font-sample">
            <Sample
              theme={current}
              family={settings.fontFamily}
              size={settings.fontSize}
              lineHeight={settings.lineHeight}
            />
            <p className="hint" data-selectable>
              {fontName(settings.fontFamily)} · {settings.fontSize} px · {formatFixed(settings.lineHeight, 2, language)}
            </p>
          </div>
        </div>
      </section>
      <section className="settings-block">
        <div className="card">
          <SwitchRow
            setting="statusBar"
            checked={settings.statusBar}
            label={t('settings.terminal.statusBar')}
            hints={[t('settings.terminal.statusBarHint')]}
          />
          <SwitchRow
            setting="statusMetrics"
            checked={settings.statusMetrics}
            disabled={!settings.statusBar}
            label={t('settings.terminal.statusMetrics')}
            hints={[
              t('settings.terminal.statusMetricsHint'),
              ...(settings.statusBar ? [] : [t('settings.terminal.statusMetricsOff')]),
            ]}
          />
        </div>
      </section>
      <section className="settings-block">
        <div className="settings-row">
          <div className="settings-row-text">
            <label htmlFor="terminal-scrollback">{t('settings.terminal.scrollback')}</label>
            <p className="hint">{t('settings.terminal.scrollbackHint')}</p>
          </div>
          <PageSelect
            id="terminal-scrollback"
            className="input"
            value={settings.scrollback}
            onChange={(event) => saveTerminalSetting({ scrollback: Number(event.target.value) })}
          >
            {scrollbackChoices(settings.scrollback).map((count) => (
              <option key={count} value={count}>
                {t('settings.terminal.lines', { count })}
              </option>
            ))}
          </PageSelect>
        </div>
      </section>
    </>
  );
}
