// The logs page: the filter's order, the copied text, row times, the remembered tab, and the
// badge rule that errors logged while the page is shown never count.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { Tooltip } from 'radix-ui';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ConnectionsView } from '../../src/connections/ConnectionsView';
import { setPreference as setLanguage } from '../../src/i18n/locale';
import { appendLog, initialWorkspace, workspaceStore } from '../../src/lib/workspace';
import { filterLog, logText, rowTime, type FilterableEntry } from '../../src/pages/logs';

const entry = (at: number, level: FilterableEntry['level'], message: string, more: Partial<FilterableEntry> = {}) => ({
  at,
  level,
  message,
  ...more,
});

beforeEach(() => {
  act(() => setLanguage('en'));
  workspaceStore.set(initialWorkspace());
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
    ['all, newest first, the later of equal times first', 'all', '', ['slow answer', 'refused', 'connected', 'opened terminal']],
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
      appendLog({ level: 'error', alias: 'web', message: 'refused' });
      appendLog({ level: 'error', alias: 'web', message: 'refused again' });
    });
    expect(navEntry().textContent).toContain('2');
    fireEvent.click(navEntry());
    expect(navEntry().textContent).toBe('Logs');
    act(() => appendLog({ level: 'error', alias: 'db', message: 'timed out' }));
    expect(navEntry().textContent).toBe('Logs');
    expect(within(screen.getByRole('list', { name: 'Log entries' })).getAllByRole('listitem')).toHaveLength(3);
    fireEvent.click(screen.getByRole('button', { name: /^Hosts/ }));
    act(() => appendLog({ level: 'error', alias: 'db', message: 'timed out' }));
    expect(navEntry().textContent).toContain('1');
  });

  it('copies the whole log whatever the filter, clears without a question, and remembers the tab', async () => {
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    window.localStorage.setItem('connections.page', '"logs"');
    act(() => {
      appendLog({ level: 'info', alias: 'web', message: 'connected', at: 1000 });
      appendLog({ level: 'error', message: 'refused', at: 2000 });
    });
    renderView();
    fireEvent.click(screen.getByRole('radio', { name: 'Problems' }));
    expect(within(screen.getByRole('list', { name: 'Log entries' })).getAllByRole('listitem')).toHaveLength(1);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy log' })));
    expect(writeText).toHaveBeenCalledWith(logText(workspaceStore.get().log));
    expect(screen.getByRole('button', { name: 'Log copied' })).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Clear log' }));
    expect(workspaceStore.get().log).toEqual([]);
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
});
