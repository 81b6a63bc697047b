// Where the user changes how terminals look: the side panel beside a terminal (theme of the
// tab's host, shared font and cursor), the theme menu and panel button of the status bar, the
// menu items of the emulator and its tab, and the font form the settings page shares.
import { Check, ChevronDown, Minus, Palette, PanelRightClose, PanelRightOpen, Plus, X } from 'lucide-react';
import { ContextMenu, DropdownMenu, Switch } from 'radix-ui';
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';

import { Overlay } from '../components/Overlay';
import { Segmented } from '../components/Segmented';
import { Tip } from '../components/Tip';
import { formatFixed } from '../i18n/format';
import { useLanguage } from '../i18n/locale';
import { useT } from '../i18n/lookup';
import { hostMetaOf } from '../hosts/helpers';
import { useHostsMeta } from '../hosts/meta';
import { activateTerminal } from './tabs';
import { openSettings } from '../lib/navigation';
import { resolveTheme, themeColor, TERMINAL_THEMES, type TerminalLook, type TerminalTheme } from '../themes/options';
import {
  fontIsDefault,
  resetFontAndCursor,
  saveTerminalSetting,
  setHostTheme,
  setPanel,
  usePanel,
  useTerminalSettings,
} from './settings';
import { PageSelect } from '../components/PageSelect';

export const FONT_LIST: readonly [string, string][] = [
  ['JetBrains Mono', 'terminal.font.notes.bundled'],
  ['Cascadia Mono', 'Windows 11'],
  ['Cascadia Code', 'Windows Terminal'],
  ['Consolas', 'Windows'],
  ['SF Mono', 'macOS'],
  ['Menlo', 'macOS'],
  ['Fira Code', 'terminal.font.notes.ifInstalled'],
  ['Source Code Pro', 'terminal.font.notes.ifInstalled'],
  ['Ubuntu Mono', 'Linux'],
  ['DejaVu Sans Mono', 'Linux'],
  ['Courier New', 'terminal.font.notes.everywhere'],
];

const CURSORS = ['block', 'bar', 'underline'] as const;
const PANEL_TABS = ['theme', 'font'] as const;

export const DARK_THEMES = TERMINAL_THEMES.filter((theme) => theme.dark);
export const LIGHT_THEMES = TERMINAL_THEMES.filter((theme) => !theme.dark);

export function ThemeSwatch({ theme }: { theme: TerminalTheme }) {
  return (
    <span className="theme-swatch" style={{ background: theme.background, color: theme.foreground }} aria-hidden="true">
      <span style={{ background: themeColor(theme, 'green') }} />
      <span style={{ background: themeColor(theme, 'blue') }} />
      <span style={{ background: themeColor(theme, 'magenta') }} />
    </span>
  );
}

function Stepper(props: {
  label: string;
  value: number;
  text: string;
  min: number;
  max: number;
  step: number;
  onChange: (value: number) => void;
}) {
  const t = useT();
  const move = (direction: number) => {
    const next = Math.min(
      props.max,
      Math.max(props.min, Math.round((props.value + direction * props.step) * 100) / 100),
    );
    if (next !== props.value) props.onChange(next);
  };
  return (
    <span className="stepper" role="group" aria-label={props.label}>
      <button
        type="button"
        className="icon-button small"
        aria-label={t('settings.stepper.less')}
        disabled={props.value <= props.min}
        onClick={() => move(-1)}
      >
        <Minus size={14} />
      </button>
      <output className="stepper-value" aria-live="polite">
        {props.text}
      </output>
      <button
        type="button"
        className="icon-button small"
        aria-label={t('settings.stepper.more')}
        disabled={props.value >= props.max}
        onClick={() => move(1)}
      >
        <Plus size={14} />
      </button>
    </span>
  );
}

function CursorDrawing({ shape }: { shape: (typeof CURSORS)[number] }) {
  return <span className={`cursor-drawing ${shape}`} aria-hidden="true" />;
}

// The font and cursor controls: stacked in the side panel, in rows on the settings page. Each
// change is saved at once.
export function FontForm({ layout }: { layout: 'stacked' | 'rows' }) {
  const t = useT();
  const language = useLanguage();
  const settings = useTerminalSettings((state) => state.settings);
  const families = FONT_LIST.some(([family]) => family === settings.fontFamily)
    ? FONT_LIST
    : [[settings.fontFamily, ''] as [string, string], ...FONT_LIST];
  const noteText = (note: string) => (note.startsWith('terminal.') ? t(note) : note);
  return (
    <div className={`font-form ${layout}`}>
      <label className="font-row">
        <span className="field-label">{t('terminal.font.family')}</span>
        <PageSelect
          className="input"
          value={settings.fontFamily}
          onChange={(event) => saveTerminalSetting({ fontFamily: event.target.value })}
        >
          {families.map(([family, note]) => (
            <option key={family} value={family}>
              {note ? `${family} — ${noteText(note)}` : family}
            </option>
          ))}
        </PageSelect>
      </label>
      <div className="font-row">
        <span className="field-label">{t('terminal.font.size')}</span>
        <Stepper
          label={t('terminal.font.sizeLabel')}
          value={settings.fontSize}
          text={`${settings.fontSize} px`}
          min={8}
          max={32}
          step={1}
          onChange={(fontSize) => saveTerminalSetting({ fontSize })}
        />
      </div>
      <div className="font-row">
        <span className="field-label">{t('terminal.font.lineHeight')}</span>
        <Stepper
          label={t('terminal.font.lineHeight')}
          value={settings.lineHeight}
          text={formatFixed(settings.lineHeight, 2, language)}
          min={1}
          max={2}
          step={0.05}
          onChange={(lineHeight) => saveTerminalSetting({ lineHeight })}
        />
      </div>
      <div className="font-row">
        <span className="field-label">{t('terminal.font.cursor')}</span>
        <Segmented
          label={t('terminal.font.cursorShape')}
          values={CURSORS}
          value={settings.cursorStyle}
          onChange={(cursorStyle) => saveTerminalSetting({ cursorStyle })}
          text={(shape) => (
            <>
              <CursorDrawing shape={shape} />
              {t(`terminal.font.cursors.${shape}`)}
            </>
          )}
        />
      </div>
      <div className="font-row">
        <span className="field-label" id={`blink-${layout}`}>
          {t('terminal.font.blink')}
        </span>
        <Switch.Root
          className="switch"
          aria-labelledby={`blink-${layout}`}
          checked={settings.cursorBlink}
          onCheckedChange={(cursorBlink) => saveTerminalSetting({ cursorBlink })}
        >
          <Switch.Thumb className="switch-thumb" />
        </Switch.Root>
      </div>
      <button
        type="button"
        className="button small secondary"
        disabled={fontIsDefault(settings)}
        onClick={resetFontAndCursor}
      >
        {t('terminal.font.reset')}
      </button>
    </div>
  );
}

function useHostTheme(alias: string): string | null {
  return useHostsMeta((state) => hostMetaOf(state.doc, alias).terminalTheme);
}

// The theme rows of the side panel for the tab's host.
function ThemeSection({ alias, settings }: { alias: string; settings: TerminalLook }) {
  const t = useT();
  const hostTheme = useHostTheme(alias);
  const resolved = resolveTheme(hostTheme, settings.theme);
  const defaultName = resolveTheme(null, settings.theme).name;
  const list = useRef<HTMLDivElement>(null);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    list.current?.querySelector('[aria-checked="true"]')?.scrollIntoView?.({ block: 'nearest' });
  }, []);

  const choose = async (id: string | null) => {
    setSaving(true);
    try {
      await setHostTheme(alias, id);
    } finally {
      setSaving(false);
    }
  };

  // Up and Down move between rows, stopping at the ends; Home and End jump.
  const onKeyDown = (event: KeyboardEvent) => {
    const rows = [...(list.current?.querySelectorAll<HTMLButtonElement>('button[role="radio"]') ?? [])];
    const at = rows.indexOf(document.activeElement as HTMLButtonElement);
    let next = -1;
    if (event.key === 'ArrowDown') next = Math.min(rows.length - 1, at + 1);
    else if (event.key === 'ArrowUp') next = Math.max(0, at - 1);
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = rows.length - 1;
    if (next < 0) return;
    event.preventDefault();
    rows[next]?.focus();
  };

  const group = (title: string, themes: readonly TerminalTheme[]) => (
    <div className="panel-theme-group" role="group" aria-label={title}>
      <h4>{title}</h4>
      {themes.map((theme) => (
        <button
          key={theme.id}
          type="button"
          role="radio"
          className="panel-theme-row"
          aria-checked={theme.id === resolved.id}
          disabled={saving}
          onClick={() => void choose(theme.id)}
        >
          <ThemeSwatch theme={theme} />
          <span>{theme.name}</span>
          {theme.id === resolved.id && <Check size={14} aria-hidden="true" />}
        </button>
      ))}
    </div>
  );

  return (
    <div className="panel-theme">
      {hostTheme !== null ? (
        <p className="hint">
          {t('terminal.panel.ownTheme', { alias, name: defaultName })}{' '}
          <button type="button" className="link-button" disabled={saving} onClick={() => void choose(null)}>
            {t('terminal.panel.reset')}
          </button>
        </p>
      ) : (
        <p className="hint">{t('terminal.panel.defaultTheme', { alias, name: defaultName })}</p>
      )}
      <div ref={list} role="radiogroup" aria-label={t('terminal.panel.themeOf', { alias })} onKeyDown={onKeyDown}>
        {group(t('terminal.panel.dark'), DARK_THEMES)}
        {group(t('terminal.panel.light'), LIGHT_THEMES)}
      </div>
    </div>
  );
}

// Beside the active terminal while open; one state for all terminals, kept across restarts.
export function SidePanel({ alias, onClose }: { alias: string; onClose: () => void }) {
  const t = useT();
  const panel = usePanel();
  const settings = useTerminalSettings((state) => state.settings);
  if (!panel.open) return null;
  return (
    <aside className="terminal-side-panel" aria-label={t('terminal.panel.label')}>
      <header className="panel-head">
        <Segmented
          label={t('terminal.panel.section')}
          values={PANEL_TABS}
          value={panel.tab}
          onChange={(tab) => setPanel({ tab, open: true })}
          text={(tab) => t(`terminal.panel.${tab}`)}
        />
        <button
          type="button"
          className="icon-button small"
          aria-label={t('terminal.hidePanel')}
          title={t('terminal.hidePanel')}
          onClick={() => {
            setPanel({ open: false });
            onClose();
          }}
        >
          <X size={14} />
        </button>
      </header>
      <div className="panel-body">
        {panel.tab === 'theme' ? (
          <ThemeSection alias={alias} settings={settings} />
        ) : (
          <>
            <p className="hint">{t('terminal.panel.fontHint')}</p>
            <FontForm layout="stacked" />
          </>
        )}
      </div>
      <footer className="panel-foot">
        <button type="button" className="button small ghost" onClick={() => openSettings('terminal')}>
          {t('terminal.panel.settings')}
        </button>
      </footer>
    </aside>
  );
}

export function openThemePanel(): void {
  setPanel({ open: true, tab: 'theme' });
}

// The right end of the status bar: the host's theme menu and the panel button.
export function StatusBarLook({ alias, width }: { alias: string; width: number }) {
  const t = useT();
  const panel = usePanel();
  const settings = useTerminalSettings((state) => state.settings);
  const hostTheme = useHostTheme(alias);
  const resolved = resolveTheme(hostTheme, settings.theme);
  const fallback = resolveTheme(null, settings.theme);
  const label = t('terminal.statusBar.theme.label', { name: resolved.name });
  // The default entry is checked when the host has no theme; an unknown id checks nothing.
  const checked = hostTheme ?? '';
  const item = (theme: TerminalTheme) => (
    <DropdownMenu.RadioItem key={theme.id} value={theme.id} className="menu-item menu-radio">
      <ThemeSwatch theme={theme} />
      {theme.name}
      <DropdownMenu.ItemIndicator className="menu-check">
        <Check size={12} />
      </DropdownMenu.ItemIndicator>
    </DropdownMenu.RadioItem>
  );
  return (
    <span className="status-look">
      <DropdownMenu.Root>
        <Tip text={label}>
          <DropdownMenu.Trigger className="status-button" aria-label={label}>
            <Palette size={12} color={themeColor(resolved, 'magenta')} aria-hidden="true" />
            {width >= 600 && <span>{resolved.name}</span>}
            <ChevronDown size={12} aria-hidden="true" />
          </DropdownMenu.Trigger>
        </Tip>
        <DropdownMenu.Portal>
          <DropdownMenu.Content className="menu theme-menu" align="end" side="top">
            <Overlay />
            <DropdownMenu.Label className="menu-label">{t('terminal.panel.themeOf', { alias })}</DropdownMenu.Label>
            <DropdownMenu.RadioGroup
              value={checked}
              onValueChange={(id) => void setHostTheme(alias, id === '' ? null : id)}
            >
              <DropdownMenu.RadioItem value="" className="menu-item menu-radio">
                <ThemeSwatch theme={fallback} />
                {t('terminal.statusBar.theme.byDefault', { name: fallback.name })}
                <DropdownMenu.ItemIndicator className="menu-check">
                  <Check size={12} />
                </DropdownMenu.ItemIndicator>
              </DropdownMenu.RadioItem>
              <DropdownMenu.Separator className="menu-separator" />
              <DropdownMenu.Label className="menu-label">{t('terminal.panel.dark')}</DropdownMenu.Label>
              {DARK_THEMES.map(item)}
              <DropdownMenu.Separator className="menu-separator" />
              <DropdownMenu.Label className="menu-label">{t('terminal.panel.light')}</DropdownMenu.Label>
              {LIGHT_THEMES.map(item)}
            </DropdownMenu.RadioGroup>
            <DropdownMenu.Separator className="menu-separator" />
            <DropdownMenu.Item className="menu-item" onSelect={openThemePanel}>
              {t('terminal.statusBar.theme.openPanel')}
            </DropdownMenu.Item>
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
      <Tip text={panel.open ? t('terminal.hidePanel') : t('terminal.themeAndFont')}>
        <button
          type="button"
          className="status-button"
          aria-label={panel.open ? t('terminal.hidePanelLabel') : t('terminal.showPanelLabel')}
          aria-pressed={panel.open}
          onClick={() => setPanel({ open: !panel.open })}
        >
          {panel.open ? (
            <PanelRightClose size={12} aria-hidden="true" />
          ) : (
            <PanelRightOpen size={12} aria-hidden="true" />
          )}
        </button>
      </Tip>
    </span>
  );
}

// "Theme and font…", the "Status bar" check and "Terminal settings…", shared by the emulator's
// right-click menu and the tab's context menu.
export function LookMenuItems({ tabKey, withSeparator }: { tabKey: string; withSeparator: boolean }) {
  const t = useT();
  const statusBar = useTerminalSettings((state) => state.settings.statusBar);
  return (
    <>
      {withSeparator && <ContextMenu.Separator className="menu-separator" />}
      <ContextMenu.Item
        className="menu-item"
        onSelect={() => {
          activateTerminal(tabKey);
          openThemePanel();
        }}
      >
        {t('terminal.menu.themeAndFont')}
      </ContextMenu.Item>
      <ContextMenu.CheckboxItem
        className="menu-item menu-radio"
        checked={statusBar}
        onCheckedChange={(on) => saveTerminalSetting({ statusBar: on })}
      >
        {t('terminal.menu.statusBar')}
        <ContextMenu.ItemIndicator className="menu-check">
          <Check size={12} />
        </ContextMenu.ItemIndicator>
      </ContextMenu.CheckboxItem>
      <ContextMenu.Separator className="menu-separator" />
      <ContextMenu.Item className="menu-item" onSelect={() => openSettings('terminal')}>
        {t('terminal.menu.settings')}
      </ContextMenu.Item>
    </>
  );
}
