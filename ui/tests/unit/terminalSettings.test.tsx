// Terminal settings: normalisation, ordered saves with their roll-back, the side panel's stored
// state, host themes and the Terminal section of the settings.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { Tooltip } from 'radix-ui';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { setPreference as setLanguage } from '../../src/i18n/locale';
import { EMPTY_META } from '../../src/hosts/helpers';
import { hostsMetaStore } from '../../src/hosts/meta';
import { currentNotices, dismissNotice } from '../../src/lib/notices';
import type { HostsMeta } from '../../src/lib/types';
import { TerminalSection } from '../../src/settings/TerminalSection';
import { DEFAULT_TERMINAL_SETTINGS, resolveTheme, TERMINAL_THEMES, themeDisplayName } from '../../src/themes/options';
import {
  forgetPanelState,
  initialTerminalSettings,
  loadTerminalSettings,
  normalizeTerminalSettings,
  PANEL_STORAGE_KEY,
  panelStore,
  parsePanelState,
  saveTerminalSettings,
  setHostTheme,
  setPanel,
  terminalSettingsStore,
} from '../../src/terminal/settings';
import { installHost, removeBridges, type FakeBridge } from './fakeBridge';
import { settle } from './settle';

// Answers held until the test settles them, one per call, in call order.
function deferredAnswers(bridge: FakeBridge, command: string) {
  const pending: { resolve: (value: unknown) => void; reject: (reason: unknown) => void }[] = [];
  bridge.answer(command, () => new Promise((resolve, reject) => pending.push({ resolve, reject })));
  return pending;
}

const sent = (bridge: FakeBridge, command: string) =>
  bridge.calls.filter((call) => call.command === command).map((call) => call.args);

let bridge: FakeBridge;

beforeEach(() => {
  act(() => setLanguage('en'));
  bridge = installHost();
  terminalSettingsStore.set(initialTerminalSettings());
  hostsMetaStore.set({ doc: null, error: null });
  window.localStorage.clear();
  forgetPanelState();
});
afterEach(() => {
  cleanup();
  removeBridges();
  for (const notice of currentNotices()) dismissNotice(notice.id);
});

describe('terminal themes', () => {
  it('hold eighteen themes, eleven dark and seven light, with unique ids', () => {
    expect(TERMINAL_THEMES).toHaveLength(18);
    expect(TERMINAL_THEMES.filter((theme) => theme.dark)).toHaveLength(11);
    expect(new Set(TERMINAL_THEMES.map((theme) => theme.id)).size).toBe(18);
    for (const theme of TERMINAL_THEMES) expect(theme.colors).toHaveLength(16);
    expect(TERMINAL_THEMES.filter((theme) => theme.selectionForeground).map((theme) => theme.id)).toEqual([
      'solarized-dark',
      'solarized-light',
    ]);
  });

  it.each([
    ['nord', 'dracula', 'nord'],
    ['from-a-newer-version', 'dracula', 'dracula'],
    [null, 'from-a-newer-version', 'pel-dark'],
    [null, 'campbell', 'campbell'],
  ])('resolve host %s over default %s to %s', (host, fallback, expected) => {
    expect(resolveTheme(host, fallback).id).toBe(expected);
  });

  it.each([
    [null, null],
    ['gruvbox-light', 'Gruvbox Light'],
    ['from-a-newer-version', 'from-a-newer-version'],
  ])('name %s as %s', (id, name) => {
    expect(themeDisplayName(id)).toBe(name);
  });
});

describe('terminal settings normalisation', () => {
  const defaults = DEFAULT_TERMINAL_SETTINGS;
  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ['font size 40 becomes 32', { fontSize: 40 }, { fontSize: 32 }],
    ['font size 7.4 becomes 8', { fontSize: 7.4 }, { fontSize: 8 }],
    ['font size 14.6 rounds to 15', { fontSize: 14.6 }, { fontSize: 15 }],
    ['a font size in text takes the default', { fontSize: '14' }, { fontSize: 13 }],
    ['line height 1.234 becomes 1.25', { lineHeight: 1.234 }, { lineHeight: 1.25 }],
    ['line height 1.15 stays without float noise', { lineHeight: 1.15 }, { lineHeight: 1.15 }],
    ['line height 0.5 becomes 1', { lineHeight: 0.5 }, { lineHeight: 1 }],
    ['line height Infinity takes the default', { lineHeight: Infinity }, { lineHeight: 1.2 }],
    ['scrollback 500 becomes 1000', { scrollback: 500 }, { scrollback: 1000 }],
    ['scrollback 250000 becomes 100000', { scrollback: 250000 }, { scrollback: 100000 }],
    ['an unknown cursor is a block', { cursorStyle: 'beam' }, { cursorStyle: 'block' }],
    ['an unknown theme id is kept', { theme: 'from-a-newer-version' }, { theme: 'from-a-newer-version' }],
    ['an empty theme takes the default', { theme: '' }, { theme: 'pel-dark' }],
    ['the family is trimmed', { fontFamily: '  Fira Code ' }, { fontFamily: 'Fira Code' }],
    ['a blank family takes the default', { fontFamily: '   ' }, { fontFamily: 'JetBrains Mono' }],
    ['blinking is read as a truth value', { cursorBlink: 0 }, { cursorBlink: false }],
    ['a null metrics switch takes the default', { statusMetrics: null }, { statusMetrics: true }],
    ['a status bar switch in text takes the default', { statusBar: 'false' }, { statusBar: true }],
    ['an unusable time stamp is 0', { updatedAt: 'yesterday' }, { updatedAt: 0 }],
  ])('%s', (_name, input, expected) => {
    expect(normalizeTerminalSettings({ ...defaults, ...input })).toEqual({ ...defaults, ...expected });
  });

  it('gives the defaults for anything that is not a record', () => {
    expect(normalizeTerminalSettings(null)).toEqual(defaults);
    expect(normalizeTerminalSettings('settings')).toEqual(defaults);
  });
});

describe('terminal settings store', () => {
  it('loads the settings normalised and sends the clamped size with the next save', async () => {
    bridge.answer('terminal_settings_get', () => ({ ...DEFAULT_TERMINAL_SETTINGS, fontSize: 40, updatedAt: 5 }));
    bridge.answer('terminal_settings_set', (args) => args.settings);
    await loadTerminalSettings();
    expect(terminalSettingsStore.get()).toMatchObject({ loaded: true, error: null, settings: { fontSize: 32 } });
    await saveTerminalSettings({ cursorBlink: false });
    expect(sent(bridge, 'terminal_settings_set')[0].settings).toMatchObject({ fontSize: 32, cursorBlink: false });
  });

  it('keeps the defaults when the load fails and shows the failure', async () => {
    bridge.answer('terminal_settings_get', () => {
      throw { kind: 'io', message: 'terminal-settings.json: Permission denied' };
    });
    await loadTerminalSettings();
    const state = terminalSettingsStore.get();
    expect(state.loaded).toBe(true);
    expect(state.settings).toEqual(DEFAULT_TERMINAL_SETTINGS);
    expect(state.error?.detail).toContain('terminal-settings.json: Permission denied');
  });

  it('saves two quick steps in order with the values of their turn, and rolls the failed second back', async () => {
    const answers = deferredAnswers(bridge, 'terminal_settings_set');
    const first = saveTerminalSettings({ fontSize: 14 });
    const second = saveTerminalSettings({ fontSize: 15, lineHeight: 1.3 });
    // Both changes show at once; only the first goes out.
    expect(terminalSettingsStore.get().settings).toMatchObject({ fontSize: 15, lineHeight: 1.3 });
    await settle();
    expect(sent(bridge, 'terminal_settings_set')).toHaveLength(1);
    // Its turn came while the second change already showed: it carries that change's line height.
    expect(sent(bridge, 'terminal_settings_set')[0].settings).toMatchObject({ fontSize: 14, lineHeight: 1.3 });

    answers[0].resolve({ ...DEFAULT_TERMINAL_SETTINGS, fontSize: 14, updatedAt: 7 });
    await expect(first).resolves.toMatchObject({ fontSize: 14 });
    await settle();
    expect(sent(bridge, 'terminal_settings_set')).toHaveLength(2);
    expect(sent(bridge, 'terminal_settings_set')[1].settings).toMatchObject({ fontSize: 15, lineHeight: 1.3 });

    answers[1].reject({ kind: 'invalidName', message: 'invalid name: font size: 8–32' });
    await expect(second).rejects.toMatchObject({ kind: 'invalidName' });
    // Back to the settings from before the second step: the first step's size.
    expect(terminalSettingsStore.get().settings).toMatchObject({ fontSize: 14, lineHeight: 1.2 });
    expect(terminalSettingsStore.get().error?.detail).toContain('font size: 8–32');
  });

  it('goes on saving after a failed save', async () => {
    let calls = 0;
    bridge.answer('terminal_settings_set', (args) => {
      calls += 1;
      if (calls === 1) throw { kind: 'io', message: 'disk full' };
      return args.settings;
    });
    await expect(saveTerminalSettings({ scrollback: 5000 })).rejects.toMatchObject({ kind: 'io' });
    await expect(saveTerminalSettings({ statusBar: false })).resolves.toMatchObject({
      statusBar: false,
      scrollback: 10000,
    });
    expect(terminalSettingsStore.get().error).toBeNull();
  });
});

describe('side panel state', () => {
  it.each<[string, string | null, { open: boolean; tab: string }]>([
    ['missing', null, { open: false, tab: 'theme' }],
    ['not JSON', '{open', { open: false, tab: 'theme' }],
    ['open on the font section', '{"open":true,"tab":"font"}', { open: true, tab: 'font' }],
    ['fields of the wrong kind', '{"open":"yes","tab":"colors"}', { open: false, tab: 'theme' }],
    ['an array', '[true]', { open: false, tab: 'theme' }],
  ])('reads %s', (_name, stored, expected) => {
    if (stored !== null) window.localStorage.setItem(PANEL_STORAGE_KEY, stored);
    expect(panelStore().get()).toEqual(expected);
  });

  it('writes the whole record on every change, so the font section survives a restart', () => {
    setPanel({ open: true });
    setPanel({ tab: 'font' });
    expect(JSON.parse(window.localStorage.getItem(PANEL_STORAGE_KEY)!)).toEqual({ open: true, tab: 'font' });
    forgetPanelState();
    expect(panelStore().get()).toEqual({ open: true, tab: 'font' });
    expect(parsePanelState(undefined)).toEqual({ open: false, tab: 'theme' });
  });
});

const metaWithThemes: HostsMeta = {
  hosts: {
    web: { ...EMPTY_META, terminalTheme: 'nord' },
    api: { ...EMPTY_META, terminalTheme: 'from-a-newer-version', tags: ['prod'] },
  },
  groups: [],
  updatedAt: 1,
};

describe('host themes', () => {
  it('send nothing when the host already has the chosen theme, and patch otherwise', async () => {
    hostsMetaStore.set({ doc: metaWithThemes, error: null });
    bridge.answer('hosts_meta_set_host', () => metaWithThemes);
    await setHostTheme('web', 'nord');
    await setHostTheme('db', null);
    expect(sent(bridge, 'hosts_meta_set_host')).toEqual([]);
    await setHostTheme('api', null);
    expect(sent(bridge, 'hosts_meta_set_host')).toEqual([{ alias: 'api', meta: { ...EMPTY_META, tags: ['prod'] } }]);
  });

  it('show a failed change as a notice and keep the old value', async () => {
    hostsMetaStore.set({ doc: metaWithThemes, error: null });
    bridge.answer('hosts_meta_set_host', () => {
      throw { kind: 'invalidName', message: 'invalid name: terminal theme id' };
    });
    await setHostTheme('web', 'dracula');
    expect(currentNotices().map((notice) => notice.detail)).toEqual(['invalid name: terminal theme id']);
    expect(hostsMetaStore.get().doc).toBe(metaWithThemes);
  });
});

describe('Terminal settings section', () => {
  const renderSection = () =>
    render(
      <Tooltip.Provider>
        <TerminalSection />
      </Tooltip.Provider>,
    );

  it('checks Pellmora Dark for an unknown default theme, lists no host overrides without any, and disables metrics without the bar', () => {
    terminalSettingsStore.set({
      ...initialTerminalSettings(),
      settings: { ...DEFAULT_TERMINAL_SETTINGS, theme: 'from-a-newer-version', statusBar: false },
    });
    renderSection();
    expect((screen.getByRole('switch', { name: 'Server metrics' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('Turn on the status bar to show metrics.')).toBeTruthy();
    const group = screen.getByRole('radiogroup', { name: 'Default terminal theme' });
    expect(within(group).getByRole('radio', { checked: true }).textContent).toContain('Pellmora Dark');
    expect(screen.queryByText('Hosts with their own theme')).toBeNull();
  });

  it('lists hosts with their own theme by alias, an unknown id as itself, and resets one', async () => {
    hostsMetaStore.set({ doc: metaWithThemes, error: null });
    bridge.answer('hosts_meta_set_host', () => ({ ...metaWithThemes, hosts: { api: metaWithThemes.hosts.api } }));
    renderSection();
    const chips = [...document.querySelectorAll('.override-chip')].map((chip) => chip.textContent);
    expect(chips).toEqual(['apifrom-a-newer-version', 'webNord']);
    fireEvent.click(screen.getByRole('button', { name: 'Reset the theme of host web to the default' }));
    await settle();
    expect(sent(bridge, 'hosts_meta_set_host')).toEqual([{ alias: 'web', meta: null }]);
    expect(document.querySelectorAll('.override-chip')).toHaveLength(1);
  });

  it('steps the font size and saves it, and moves the default theme with the arrows, wrapping', async () => {
    bridge.answer('terminal_settings_set', (args) => args.settings);
    renderSection();
    const size = screen.getByRole('group', { name: 'Font size' });
    fireEvent.click(within(size).getByRole('button', { name: 'Increase' }));
    await settle();
    expect(sent(bridge, 'terminal_settings_set').at(-1)!.settings).toMatchObject({ fontSize: 14 });
    const group = screen.getByRole('radiogroup', { name: 'Default terminal theme' });
    fireEvent.keyDown(within(group).getByRole('radio', { checked: true }), { key: 'ArrowLeft' });
    await settle();
    expect(sent(bridge, 'terminal_settings_set').at(-1)!.settings).toMatchObject({ theme: 'campbell' });
    expect(document.activeElement?.getAttribute('data-theme-id')).toBe('campbell');
  });
});
