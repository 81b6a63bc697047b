// The shell: the plain operations of the navigation, host list and log stores, the notices, the
// title bar's theme button and tab list, the settings frame and the notifications switch.
import { translate } from '../../src/i18n/lookup';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { Tooltip } from 'radix-ui';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { setPreference as setLanguage } from '../../src/i18n/locale';
import { currentNotices, dismissNotice, pushNotice } from '../../src/lib/notices';
import { openOverlays } from '../../src/lib/overlays';
import { appearanceStore, setPreference as setTheme } from '../../src/lib/theme';
import type { AppSettings } from '../../src/lib/types';
import { appendLog, clearLog, LOG_LIMIT } from '../../src/lib/log';
import { loadHosts } from '../../src/hosts/store';
import { navigationStore, openSettings, showView } from '../../src/lib/navigation';
import { pageState, resetPageState } from './pageState';
import { SettingsView } from '../../src/settings/SettingsView';
import { AppShell } from '../../src/shell/AppShell';
import { NoticeStack } from '../../src/shell/NoticeStack';
import { tabKeyTarget, TitleBar } from '../../src/shell/TitleBar';
import { installHost, removeBridges } from './fakeBridge';

beforeEach(() => {
  Object.defineProperty(window, 'matchMedia', {
    configurable: true,
    value: () => ({ matches: false, addEventListener() {}, removeEventListener() {} }),
  });
  act(() => setLanguage('en'));
  resetPageState();
});
afterEach(() => {
  cleanup();
  removeBridges();
  for (const notice of currentNotices()) dismissNotice(notice.id);
});

function inProvider(children: ReactNode) {
  return render(<Tooltip.Provider>{children}</Tooltip.Provider>);
}

describe('navigation, host list and log stores', () => {
  it('has no terminal view without a terminal tab, and opens settings with or without a section', () => {
    const seen: string[] = [];
    const stop = navigationStore.subscribe(() => seen.push(pageState().view));
    showView('terminal');
    expect(pageState().view).toBe('connections');
    openSettings('about');
    expect(pageState()).toMatchObject({ view: 'settings', settingsSection: 'about' });
    openSettings();
    expect(pageState()).toMatchObject({ view: 'settings', settingsSection: null });
    stop();
    expect(seen).toEqual(['connections', 'settings', 'settings']);
  });

  it('keeps the last host list when a reload fails, with the failure in words and the message as detail', async () => {
    const hosts = { configPath: '/home/u/.ssh/config', hosts: [], warnings: [] };
    const bridge = installHost().answer('ssh_hosts', () => hosts);
    await loadHosts();
    expect(pageState()).toMatchObject({ hosts, hostsError: null });
    bridge.answer('ssh_hosts', () => {
      throw { kind: 'io', message: 'permission denied' };
    });
    await loadHosts();
    expect(pageState()).toMatchObject({
      hosts,
      hostsError: { phrase: { key: 'errors.kinds.io' }, detail: 'permission denied' },
    });
    bridge.answer('ssh_hosts', () => {
      throw 'Command ssh_hosts not found';
    });
    await loadHosts();
    expect(pageState().hostsError).toEqual({
      phrase: { key: 'errors.fallback' },
      detail: 'Command ssh_hosts not found',
    });
  });

  it('keeps the newest entries of the log and numbers them in order', () => {
    for (let i = 0; i < LOG_LIMIT + 3; i++) appendLog({ level: 'info', message: () => `m${i}`, at: i });
    const log = pageState().log;
    expect(log).toHaveLength(LOG_LIMIT);
    expect(log[0]).toMatchObject({ at: 3, alias: null });
    expect(log[0].message(translate)).toBe('m3');
    expect(log[LOG_LIMIT - 1].id - log[0].id).toBe(LOG_LIMIT - 1);
    clearLog();
    expect(pageState().log).toEqual([]);
  });

  it('sends ssh_hosts when the shell first shows', () => {
    const bridge = installHost();
    render(<AppShell />);
    expect(bridge.calls.map((call) => call.command)).toContain('ssh_hosts');
  });
});

describe('notices', () => {
  it('leave four of five on screen, newest at the bottom, alerts only for errors', () => {
    render(<NoticeStack />);
    act(() => {
      pushNotice({ tone: 'info', text: 'one' });
      pushNotice({ tone: 'success', text: 'two' });
      pushNotice({ tone: 'warn', text: 'three' });
      pushNotice({ tone: 'error', text: 'four', detail: 'why' });
      pushNotice({ tone: 'info', text: 'five' });
    });
    const shown = [...document.querySelectorAll('.notice')];
    expect(shown.map((notice) => notice.querySelector('.notice-text')?.textContent)).toEqual([
      'two',
      'three',
      'four',
      'five',
    ]);
    expect(shown.map((notice) => notice.getAttribute('role'))).toEqual(['status', 'status', 'alert', 'status']);
    expect(document.querySelector('.notice-stack')?.getAttribute('aria-live')).toBe('polite');
  });

  it('count as one overlay while any is shown; an action removes its notice before it runs', () => {
    render(<NoticeStack />);
    expect(openOverlays.get()).toBe(0);
    let stillShown: boolean | undefined;
    act(() => {
      pushNotice({ tone: 'warn', text: 'a' });
      pushNotice({
        tone: 'error',
        text: 'b',
        actions: [{ label: 'Retry', run: () => (stillShown = currentNotices().some((notice) => notice.text === 'b')) }],
      });
    });
    expect(openOverlays.get()).toBe(1);
    act(() => screen.getByRole('button', { name: 'Retry' }).click());
    expect(stillShown).toBe(false);
    act(() => within(screen.getByRole('status')).getByRole('button', { name: 'Dismiss notification' }).click());
    expect(currentNotices()).toEqual([]);
    expect(openOverlays.get()).toBe(0);
  });
});

describe('title bar', () => {
  it('cycles the theme from system through light and dark, and names it in lower case', () => {
    act(() => setTheme('system'));
    inProvider(<TitleBar customChrome={false} />);
    const labels = [];
    for (let i = 0; i < 4; i++) {
      const button = screen.getByRole('button', { name: /^Theme: / });
      labels.push(button.getAttribute('aria-label'));
      act(() => button.click());
    }
    expect(labels).toEqual(['Theme: system', 'Theme: light', 'Theme: dark', 'Theme: system']);
    act(() => setLanguage('ru'));
    expect(screen.getByRole('button', { name: /^Тема: / }).getAttribute('aria-label')).toBe('Тема: светлая');
    expect(appearanceStore.get().preference).toBe('light');
  });

  it.each([
    ['ArrowRight', 2, 3, 0],
    ['ArrowRight', 0, 3, 1],
    ['ArrowLeft', 0, 3, 2],
    ['Home', 2, 3, 0],
    ['End', 0, 3, 2],
    ['ArrowRight', 0, 1, 0],
    ['Enter', 1, 3, null],
    ['ArrowDown', 1, 3, null],
  ])('tab list: %s on tab %i of %i goes to %s', (key, index, count, target) => {
    expect(tabKeyTarget(key, index, count)).toBe(target);
  });

  it('reaches the Connections tab with Tab in the settings view, and activates the tab a key reaches', () => {
    inProvider(<TitleBar customChrome={false} />);
    const tab = screen.getByRole('tab', { name: 'Connections' });
    expect([tab.getAttribute('aria-selected'), tab.tabIndex]).toEqual(['true', 0]);
    act(() => openSettings());
    expect([tab.getAttribute('aria-selected'), tab.tabIndex]).toEqual(['false', 0]);
    act(() => {
      fireEvent.keyDown(tab, { key: 'End' });
    });
    expect(pageState().view).toBe('sftp');
    expect(document.activeElement).toBe(screen.getByRole('tab', { name: 'SFTP' }));
    act(() => {
      fireEvent.keyDown(document.activeElement!, { key: 'Home' });
    });
    expect(pageState().view).toBe('connections');
    expect(document.activeElement).toBe(tab);
  });

  it('draws no window buttons or drag areas without custom chrome', () => {
    inProvider(<TitleBar customChrome={false} />);
    expect(screen.queryByRole('button', { name: 'Minimize' })).toBeNull();
    expect(document.querySelector('[data-window-drag]')).toBeNull();
  });
});

describe('settings', () => {
  it.each([
    [null, 'Appearance'],
    ['nonsense', 'Appearance'],
    ['constructor', 'Appearance'],
    ['terminal', 'Terminal'],
    ['sync', 'Sync'],
    ['orgs', 'Organizations'],
    ['about', 'About'],
  ])('section %s shows %s, highlighted', (section, title) => {
    act(() => openSettings(section));
    inProvider(<SettingsView />);
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe(title);
    const nav = screen.getByRole('navigation', { name: 'Settings sections' });
    expect(within(nav).getByRole('button', { current: 'page' }).textContent).toBe(title);
  });

  it('copies the About section with the installation rows, still unknown', async () => {
    let copied = '';
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: (text: string) => ((copied = text), Promise.resolve()) },
    });
    act(() => openSettings('about'));
    inProvider(<SettingsView />);
    await act(async () => screen.getByRole('button', { name: 'Copy for support' }).click());
    expect(copied.split('\n').slice(-3)).toEqual(['Server: …', 'Device name: …', 'Device ID: …']);
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
  });

  it('offers the three languages, each named in itself', () => {
    act(() => openSettings('appearance'));
    inProvider(<SettingsView />);
    const group = screen.getByRole('radiogroup', { name: 'Interface language' });
    const options = within(group).getAllByRole('radio');
    expect(options.map((option) => [option.textContent, option.getAttribute('lang')])).toEqual([
      ['System default', null],
      ['Русский', 'ru'],
      ['English', 'en'],
    ]);
    act(() => options[1].click());
    expect(within(group).getByRole('radio', { checked: true }).textContent).toBe('Русский');
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Внешний вид');
  });
});

describe('notifications switch', () => {
  // A core whose stored locale another caller changes between the switch's reads.
  function coreWithSettings(first: AppSettings) {
    let stored = first;
    const bridge = installHost()
      .answer('app_settings_get', () => stored)
      .answer('app_settings_set', (args) => (stored = { ...(args.settings as AppSettings), updatedAt: 2 }));
    return {
      bridge,
      change: (next: AppSettings) => (stored = next),
    };
  }

  async function renderAppearance() {
    act(() => openSettings('appearance'));
    inProvider(<SettingsView />);
    await act(async () => {});
    return screen.getByRole('switch', { name: 'System notifications' });
  }

  it('saves with the locale read just before the save', async () => {
    const core = coreWithSettings({ locale: 'system', notifications: { system: true }, updatedAt: 1 });
    const toggle = await renderAppearance();
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    core.change({ locale: 'ru', notifications: { system: true }, updatedAt: 1 });
    await act(async () => toggle.click());
    const sets = core.bridge.calls.filter((call) => call.command === 'app_settings_set');
    expect(sets).toEqual([
      { command: 'app_settings_set', args: { settings: { locale: 'ru', notifications: { system: false } } } },
    ]);
    expect(core.bridge.calls.map((call) => call.command).filter((name) => name.startsWith('app_settings'))).toEqual([
      'app_settings_get',
      'app_settings_get',
      'app_settings_set',
    ]);
    expect(toggle.getAttribute('aria-checked')).toBe('false');
  });

  it('shows the new value at once and restores the old one when the save fails', async () => {
    const core = coreWithSettings({ locale: 'en', notifications: { system: false }, updatedAt: 1 });
    let release!: () => void;
    core.bridge.answer(
      'app_settings_set',
      () => new Promise((_, reject) => (release = () => reject({ kind: 'io', message: 'disk full' }))),
    );
    const toggle = await renderAppearance();
    await act(async () => toggle.click());
    expect([toggle.getAttribute('aria-checked'), toggle.hasAttribute('disabled')]).toEqual(['true', true]);
    await act(async () => release());
    expect([toggle.getAttribute('aria-checked'), toggle.hasAttribute('disabled')]).toEqual(['false', false]);
    expect(screen.getByText('Could not save the notification setting.')).toBeTruthy();
  });

  it('stays disabled with the error line when the settings cannot be read', async () => {
    installHost().answer('app_settings_get', () => {
      throw { kind: 'io', message: 'unreadable' };
    });
    const toggle = await renderAppearance();
    expect(toggle.hasAttribute('disabled')).toBe(true);
    expect(screen.getByText('Could not save the notification setting.')).toBeTruthy();
  });
});
