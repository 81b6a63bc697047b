// The interface's copy of the terminal settings shared by all terminals, the side panel's state
// kept in local storage, and setting a single host's theme.
import { terminalSettingsApi } from '../lib/api';
import { errorPhrase, showErrorNotice, type ErrorPhrase } from '../lib/errors';
import { hostMetaOf } from '../hosts/helpers';
import { hostsMetaStore, patchHostMeta } from '../hosts/meta';
import { readJsonPref, writeJsonPref } from '../lib/prefs';
import { createStore, useStore } from '../lib/store';
import type { CursorStyle } from '../lib/types';
import { DEFAULT_TERMINAL_SETTINGS, type TerminalLook } from '../themes/options';

const CURSOR_STYLES: readonly CursorStyle[] = ['block', 'bar', 'underline'];

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const flag = (value: unknown, fallback: boolean) => (typeof value === 'boolean' ? value : fallback);

// Applied to everything read from the core and to every change: each field that is missing or
// unusable takes its default, numbers are brought into their ranges.
export function normalizeTerminalSettings(value: unknown): TerminalLook {
  const input = (typeof value === 'object' && value !== null ? value : {}) as Record<string, unknown>;
  const defaults = DEFAULT_TERMINAL_SETTINGS;
  const family = typeof input.fontFamily === 'string' ? input.fontFamily.trim() : '';
  return {
    theme: typeof input.theme === 'string' && input.theme !== '' ? input.theme : defaults.theme,
    fontFamily: family === '' ? defaults.fontFamily : family,
    fontSize: finite(input.fontSize) ? clamp(Math.round(input.fontSize), 8, 32) : defaults.fontSize,
    // Rounded to a multiple of 0.05, then cut to two decimals so 1.25 is not 1.2500000000000002.
    lineHeight: finite(input.lineHeight)
      ? Number(clamp(Math.round(input.lineHeight / 0.05) * 0.05, 1, 2).toFixed(2))
      : defaults.lineHeight,
    cursorStyle: CURSOR_STYLES.includes(input.cursorStyle as CursorStyle)
      ? (input.cursorStyle as CursorStyle)
      : defaults.cursorStyle,
    cursorBlink: input.cursorBlink == null ? defaults.cursorBlink : Boolean(input.cursorBlink),
    scrollback: finite(input.scrollback) ? clamp(Math.round(input.scrollback), 1000, 100000) : defaults.scrollback,
    statusBar: flag(input.statusBar, defaults.statusBar),
    statusMetrics: flag(input.statusMetrics, defaults.statusMetrics),
    updatedAt: finite(input.updatedAt) ? input.updatedAt : 0,
  };
}

export interface TerminalSettingsState {
  settings: TerminalLook;
  loaded: boolean;
  error: ErrorPhrase | null;
}

export function initialTerminalSettings(): TerminalSettingsState {
  return { settings: DEFAULT_TERMINAL_SETTINGS, loaded: false, error: null };
}

export const terminalSettingsStore = createStore<TerminalSettingsState>(initialTerminalSettings());

export function useTerminalSettings<S>(select: (state: TerminalSettingsState) => S): S {
  return useStore(terminalSettingsStore, select);
}

export async function loadTerminalSettings(): Promise<void> {
  try {
    const answer = await terminalSettingsApi.get();
    terminalSettingsStore.set((state) => ({
      ...state,
      settings: normalizeTerminalSettings(answer),
      loaded: true,
      error: null,
    }));
  } catch (rejection) {
    terminalSettingsStore.set((state) => ({ ...state, loaded: true, error: errorPhrase(rejection) }));
  }
}

// Saves run one after another in call order, each sending the settings as they stand when its
// turn comes, so a quick run of steps ends with the last one.
let saves: Promise<unknown> = Promise.resolve();

export type TerminalSettingsChange = Partial<Omit<TerminalLook, 'updatedAt'>>;

export function saveTerminalSettings(change: TerminalSettingsChange): Promise<TerminalLook> {
  const before = terminalSettingsStore.get().settings;
  terminalSettingsStore.set((state) => ({ ...state, settings: normalizeTerminalSettings({ ...before, ...change }) }));
  const save = saves.then(async () => {
    const sent = normalizeTerminalSettings({ ...terminalSettingsStore.get().settings, ...change });
    try {
      const answer = normalizeTerminalSettings(await terminalSettingsApi.set(sent));
      terminalSettingsStore.set((state) => ({ ...state, settings: answer, error: null }));
      return answer;
    } catch (rejection) {
      terminalSettingsStore.set((state) => ({ ...state, settings: before, error: errorPhrase(rejection) }));
      throw rejection;
    }
  });
  saves = save.catch(() => undefined);
  return save;
}

// For controls outside a dialog: a failure becomes an error notice.
export function saveTerminalSetting(change: TerminalSettingsChange): void {
  saveTerminalSettings(change).catch((rejection) => showErrorNotice(rejection));
}

export const FONT_DEFAULTS = {
  fontFamily: DEFAULT_TERMINAL_SETTINGS.fontFamily,
  fontSize: DEFAULT_TERMINAL_SETTINGS.fontSize,
  lineHeight: DEFAULT_TERMINAL_SETTINGS.lineHeight,
  cursorStyle: DEFAULT_TERMINAL_SETTINGS.cursorStyle,
  cursorBlink: DEFAULT_TERMINAL_SETTINGS.cursorBlink,
} as const;

export function fontIsDefault(settings: TerminalLook): boolean {
  return (Object.keys(FONT_DEFAULTS) as (keyof typeof FONT_DEFAULTS)[]).every(
    (key) => settings[key] === FONT_DEFAULTS[key],
  );
}

export function resetFontAndCursor(): void {
  saveTerminalSetting({ ...FONT_DEFAULTS });
}

// A host's own theme, or null for the default. Choosing the theme the host already has sends
// nothing; a failure becomes an error notice and the metadata keeps its old value.
export async function setHostTheme(alias: string, themeId: string | null): Promise<void> {
  if (hostMetaOf(hostsMetaStore.get().doc, alias).terminalTheme === themeId) return;
  try {
    await patchHostMeta(alias, { terminalTheme: themeId });
  } catch (rejection) {
    showErrorNotice(rejection);
  }
}

// ---- The side panel beside a terminal ----------------------------------------------------

export const PANEL_STORAGE_KEY = 'pel-desktop:terminal:panel';

export type PanelTab = 'theme' | 'font';

export interface PanelState {
  open: boolean;
  tab: PanelTab;
}

export function parsePanelState(value: unknown): PanelState {
  const record = (typeof value === 'object' && value !== null ? value : {}) as Record<string, unknown>;
  return {
    open: typeof record.open === 'boolean' ? record.open : false,
    tab: record.tab === 'font' ? 'font' : 'theme',
  };
}

// Read on first use, not when the module loads.
let panel: ReturnType<typeof createStore<PanelState>> | null = null;

export function panelStore() {
  panel ??= createStore(parsePanelState(readJsonPref(PANEL_STORAGE_KEY)));
  return panel;
}

export function setPanel(change: Partial<PanelState>): void {
  const store = panelStore();
  store.set((state) => ({ ...state, ...change }));
  writeJsonPref(PANEL_STORAGE_KEY, store.get());
}

export function usePanel(): PanelState {
  const store = panelStore();
  return useStore(store, (state) => state);
}

// Tests start from what local storage holds now.
export function forgetPanelState(): void {
  panel = null;
}
