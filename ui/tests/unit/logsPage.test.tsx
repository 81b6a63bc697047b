// The logs page: the filter's order, the copied text, row times, the remembered tab, and the
// badge rule that errors logged while the page is shown never count.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { Tooltip } from 'radix-ui';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ConnectionsView } from '../../src/pages/ConnectionsView';
import { setPreference as setLanguage } from '../../src/i18n/locale';
import type { SyncLogEntry } from '../../src/lib/types';
import { appendLog, setSyncLog, wordedLog } from '../../src/lib/log';
import { translate } from '../../src/i18n/lookup';
import { pageState, resetPageState } from './pageState';
import { applySyncStatus } from '../../src/sync/store';
import { installHost, removeBridges } from './fakeBridge';
import { shownText } from './shownText';
import { status } from './syncFixtures';
import { filterLog, logText, rowTime, type FilterableEntry } from '../../src/pages/logs';

const entry = (at: number, level: FilterableEntry['level'], message: string, more: Partial<FilterableEntry> = {}) => ({
  at,
  level,
  message,
  ...more,
});

beforeEach(() => {
  act(() => setLanguage('en'));
  resetPageState();
  window.localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('log rules', () => {
  const log = [
    entry(1000, 'info', 'connected', { alias: 'web' }),
    entry(2000, 'error', 'refused', { alias: 'db', detail: 'port 22 closed' }),
    entry(2000, 'warn', 'slow answer'),
    entry(500, 'info', 'opened terminal', { alias: 'db' }),
  ];

  it.each<[string, 'all' | 'problems', string, string[]]>([
    [
      'all, newest first, the later of equal times first',
      'all',
      '',
      ['slow answer', 'refused', 'connected', 'opened terminal'],
    ],
    ['problems keep warnings and errors', 'problems', '', ['slow answer', 'refused']],
    ['a host found by alias though the message lacks it', 'all', '  DB ', ['refused', 'opened terminal']],
    ['the detail searched', 'all', 'port 22', ['refused']],
    ['nothing passes', 'problems', 'connected', []],
  ])('filters: %s', (_name, level, query, messages) => {
    expect(filterLog(log, level, query).map((e) => e.message)).toEqual(messages);
  });

  it('writes the whole log oldest first, equal times in list order, in UTC with milliseconds', () => {
    const at = Date.UTC(2026, 0, 31, 9, 5, 7, 250);
    expect(
      logText([
        entry(at + 1, 'error', 'refused', { alias: 'db', detail: 'port 22 closed' }),
        entry(at, 'info', 'first'),
        entry(at, 'warn', 'second', { alias: 'web' }),
      ]),
    ).toBe(
      [
        '2026-01-31T09:05:07.250Z INFO first',
        '2026-01-31T09:05:07.250Z WARN [web] second',
        '2026-01-31T09:05:07.251Z ERROR [db] refused — port 22 closed',
      ].join('\n'),
    );
  });

  it('shows the time with seconds today and the day and month first before', () => {
    const now = new Date(2026, 4, 9, 14, 0, 0).getTime();
    expect(rowTime(new Date(2026, 4, 9, 0, 0, 5).getTime(), now)).toBe('00:00:05');
    expect(rowTime(new Date(2026, 4, 8, 23, 59, 59).getTime(), now)).toBe('05/08 23:59:59');
  });
});

describe('logs page', () => {
  const renderView = () =>
    render(
      <Tooltip.Provider>
        <ConnectionsView />
      </Tooltip.Provider>,
    );
  const navEntry = () => screen.getByRole('button', { name: /^Logs/ });

  it('clears the badge when shown and never counts errors logged while it shows', () => {
    renderView();
    act(() => {
      appendLog({ level: 'error', alias: 'web', message: () => 'refused' });
      appendLog({ level: 'error', alias: 'web', message: () => 'refused again' });
    });
    expect(navEntry().textContent).toContain('2');
    fireEvent.click(navEntry());
    expect(navEntry().textContent).toBe('Logs');
    act(() => appendLog({ level: 'error', alias: 'db', message: () => 'timed out' }));
    expect(navEntry().textContent).toBe('Logs');
    expect(within(screen.getByRole('list', { name: 'Log entries' })).getAllByRole('listitem')).toHaveLength(3);
    fireEvent.click(screen.getByRole('button', { name: /^Hosts/ }));
    act(() => appendLog({ level: 'error', alias: 'db', message: () => 'timed out' }));
    expect(navEntry().textContent).toContain('1');
  });

  it('copies the whole log whatever the filter, clears without a question, and remembers the tab', async () => {
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    window.localStorage.setItem('connections.page', '"logs"');
    act(() => {
      appendLog({ level: 'info', alias: 'web', message: () => 'connected', at: 1000 });
      appendLog({ level: 'error', message: () => 'refused', at: 2000 });
    });
    renderView();
    fireEvent.click(screen.getByRole('radio', { name: 'Problems' }));
    expect(within(screen.getByRole('list', { name: 'Log entries' })).getAllByRole('listitem')).toHaveLength(1);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy log' })));
    expect(writeText).toHaveBeenCalledWith(logText(wordedLog(pageState().log, translate)));
    expect(screen.getByRole('button', { name: 'Log copied' })).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Clear log' }));
    expect(pageState().log).toEqual([]);
    expect(screen.getByText('The log is empty')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Log copied' }) as HTMLButtonElement).disabled).toBe(true);

    fireEvent.click(screen.getByRole('tab', { name: 'Sync' }));
    expect(window.localStorage.getItem('connections.logsTab')).toBe('"sync"');
    cleanup();
    renderView();
    expect(screen.getByRole('tab', { name: 'Sync' }).getAttribute('aria-selected')).toBe('true');
    expect(screen.getByText('Sync is not set up')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Copy log' })).toBeNull();
  });

  describe('sync tab', () => {
    // A sync log source whose loads the test answers one by one.
    function source() {
      const loads: { resolve: (entries: SyncLogEntry[]) => void; reject: (rejection: unknown) => void }[] = [];
      const listeners = new Set<() => void>();
      const value = {
        title: 'Sync',
        load: () => new Promise<SyncLogEntry[]>((resolve, reject) => loads.push({ resolve, reject })),
        subscribe: (listener: () => void) => {
          listeners.add(listener);
          return () => listeners.delete(listener);
        },
      };
      const answer = (index: number, entries: SyncLogEntry[]) => act(async () => loads[index].resolve(entries));
      return { value, loads, listeners, answer, report: () => act(() => listeners.forEach((listener) => listener())) };
    }

    const showSyncTab = () => {
      window.localStorage.setItem('connections.page', '"logs"');
      window.localStorage.setItem('connections.logsTab', '"sync"');
      renderView();
    };
    const messages = () =>
      within(screen.getByRole('list', { name: 'Log entries' }))
        .getAllByRole('listitem')
        .map((item) => item.textContent);

    it('loads when shown and after each reported change, filters without alias, and reloads on Refresh', async () => {
      const log = source();
      act(() => setSyncLog(log.value));
      act(() => appendLog({ level: 'error', alias: 'web', message: () => 'refused' }));
      showSyncTab();
      expect(screen.getByText('Loading…')).toBeTruthy();
      await log.answer(0, []);
      expect(screen.getByText('No entries yet')).toBeTruthy();
      log.report();
      await log.answer(1, [
        { at: 1000, level: 'info', message: 'Run finished: 2 sent' },
        { at: 2000, level: 'warn', message: 'Conflict in config' },
      ]);
      expect(messages().map((text) => text?.replace(/^.*?(Info|Warning)/, '$1'))).toEqual([
        'Warning Conflict in config',
        'Info Run finished: 2 sent',
      ]);
      fireEvent.click(screen.getByRole('radio', { name: 'Problems' }));
      expect(messages()).toHaveLength(1);
      fireEvent.change(screen.getByRole('searchbox', { name: 'Search the log' }), { target: { value: 'sent' } });
      expect(screen.getByText('Nothing found')).toBeTruthy();
      fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
      expect(log.loads).toHaveLength(3);
      cleanup();
      expect(log.listeners.size).toBe(0);
    });

    it('words every entry in the language in force, an old one by its stored text, the failure behind Details', async () => {
      const shownRows = () => [...document.querySelectorAll('.log-row')].map((row) => row.textContent ?? '');
      const log = source();
      act(() => setSyncLog(log.value));
      showSyncTab();
      await log.answer(0, [
        { at: 1000, level: 'info', message: 'web: получено с другого устройства' },
        {
          at: 2000,
          level: 'error',
          message: 'known_hosts: could not write: /home/u/.ssh/known_hosts: Permission denied',
          cause: 'writeFailed',
          values: { name: 'known_hosts' },
          error: { kind: 'permissionDenied', message: '/home/u/.ssh/known_hosts: Permission denied' },
        },
        {
          at: 3000,
          level: 'info',
          message: 'Sync finished: 2 received, 1 sent',
          cause: 'syncFinished',
          values: { received: '2', sent: '1' },
        },
      ]);
      expect(shownRows()[0]).toContain('Sync finished: 2 received, 1 sent');
      act(() => setLanguage('ru'));
      const rows = shownRows();
      expect(rows[0]).toContain('Синхронизация завершена: получено 2, отправлено 1');
      expect(rows[1]).toContain('known_hosts: не удалось записать: Нет доступа.');
      // The core's English waits behind a closed "Details".
      const details = document.querySelectorAll('.log-row details');
      expect(details).toHaveLength(1);
      expect(details[0].hasAttribute('open')).toBe(false);
      expect(details[0].textContent).toContain('Permission denied');
      expect(rows[2]).toContain('web: получено с другого устройства');
      // The search finds an entry by the words it shows.
      fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'отправлено' } });
      expect(shownRows()).toHaveLength(1);
      act(() => setLanguage('en'));
    });

    it('shows a failed load with Retry, and an answer overtaken by a newer load is dropped', async () => {
      const log = source();
      act(() => setSyncLog(log.value));
      showSyncTab();
      log.report();
      await act(async () => log.loads[1].reject({ kind: 'network', message: 'connection refused' }));
      expect(screen.getByRole('alert').textContent).toContain('connection refused');
      await log.answer(0, [{ at: 1, level: 'info', message: 'stale' }]);
      expect(screen.queryByText('stale')).toBeNull();
      fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
      await log.answer(2, [{ at: 1, level: 'info', message: 'fresh' }]);
      expect(messages()[0]).toContain('fresh');
    });

    it("names both tabs in the language in force, whatever language sync's log was found in", async () => {
      installHost().answer('sync_log', () => Promise.reject({ kind: 'network', message: 'connection refused' }));
      act(() => setLanguage('ru'));
      act(() => applySyncStatus(status({ status: 'idle' })));
      showSyncTab();
      await act(async () => {});
      const tabs = () => screen.getAllByRole('tab').map((tab) => tab.textContent);
      expect(tabs()).toEqual(['Подключения', 'Синхронизация']);
      // The failed load says why in Russian; the core's English waits behind "Details".
      expect(shownText(screen.getByRole('alert'))).toBe(
        'Нет связи с сервисом Ternwick — проверьте интернет. Локальные файлы не изменены.Подробности',
      );
      act(() => setLanguage('en'));
      expect(tabs()).toEqual(['Connections', 'Sync']);
      expect(screen.getByRole('alert').textContent).toBe(
        'No connection to Ternwick — check the internet. Local files are unchanged.connection refused',
      );
      removeBridges();
    });

    it('without a source invites to set sync up and opens the Sync settings', () => {
      showSyncTab();
      fireEvent.click(screen.getByRole('button', { name: 'Open sync settings' }));
      expect(pageState().view).toBe('settings');
      expect(pageState().settingsSection).toBe('sync');
    });
  });
});
