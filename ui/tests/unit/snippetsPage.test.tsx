// The snippets page: keystrokes, the "Run" menu's order, the sent snippet, the wait for a
// terminal, and the editor and delete dialogs against the fake bridge.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { Tooltip } from 'radix-ui';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { setPreference as setLanguage } from '../../src/i18n/locale';
import { currentNotices, dismissNotice } from '../../src/lib/notices';
import type { Snippet } from '../../src/lib/types';
import { registerTerminalInput, type TerminalTab } from '../../src/terminal/tabs';
import { pageState, resetPageState } from './pageState';
import { SnippetsPage } from '../../src/pages/SnippetsPage';
import { NEW_SNIPPET, runHosts, runInTab, runTabs, snippetKeystrokes, snippetToSave } from '../../src/pages/snippets';
import { host } from './hostFixtures';
import { installHost, removeBridges, type FakeBridge } from './fakeBridge';
import { settle } from './settle';

const snippet = (change: Partial<Snippet>): Snippet => ({
  ...NEW_SNIPPET,
  id: 's1',
  name: 'status',
  command: 'uptime',
  ...change,
});
const tab = (key: string, alias: string): TerminalTab => ({ key, alias, sessionId: 1 });

let bridge: FakeBridge;

beforeEach(() => {
  act(() => setLanguage('en'));
  bridge = installHost();
  resetPageState();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  removeBridges();
  for (const notice of currentNotices()) dismissNotice(notice.id);
});

describe('snippet rules', () => {
  it.each([
    ['CR LF line ends and a trailing line feed', 'cd /srv\r\nls -la\r\n', 'cd /srv\rls -la\r'],
    ['a lone CR', 'one\rtwo', 'one\rtwo\r'],
    ['several trailing line feeds', 'uptime\n\n\n', 'uptime\r'],
    ['an empty line inside kept', 'a\n\nb', 'a\r\rb\r'],
  ])('types %s', (_name, command, keys) => {
    expect(snippetKeystrokes(command)).toBe(keys);
  });

  it('offers the tabs of its hosts first and only its hosts for new terminals', () => {
    const tabs = [tab('1', 'cache'), tab('2', 'db'), tab('3', 'web'), tab('4', 'db')];
    const hosts = [host('web'), host('cache'), host('db')];
    const forWebDb = snippet({ hosts: ['web', 'db'] });
    expect(runTabs(forWebDb, tabs).map((entry) => entry.key)).toEqual(['2', '3', '4', '1']);
    expect(runHosts(forWebDb, hosts).map((entry) => entry.alias)).toEqual(['web', 'db']);
    expect(runTabs(snippet({}), tabs).map((entry) => entry.key)).toEqual(['1', '2', '3', '4']);
    expect(runHosts(snippet({}), hosts).map((entry) => entry.alias)).toEqual(['web', 'cache', 'db']);
    expect(runHosts(snippet({ hosts: ['gone'] }), hosts)).toEqual([]);
  });

  it('sends trimmed names and the command with LF line ends and no trailing white space', () => {
    expect(
      snippetToSave(
        snippet({
          name: '  logs ',
          description: ' tail \n',
          command: 'journalctl -f\r\n  grep x \t\r\n\r\n',
          hosts: ['web'],
        }),
      ),
    ).toEqual(snippet({ name: 'logs', description: 'tail', command: 'journalctl -f\n  grep x', hosts: ['web'] }));
  });

  it('waits up to 15 s for the terminal, then says it is not ready and sends nothing', async () => {
    vi.useFakeTimers();
    const sent: string[] = [];
    resetPageState({ terminals: [tab('late', 'web'), tab('never', 'db')] });
    const late = runInTab('late', 'web', 'uptime\n');
    await vi.advanceTimersByTimeAsync(14_000);
    registerTerminalInput('late', (text) => sent.push(text));
    await late;
    expect(sent).toEqual(['uptime\r']);
    expect(pageState().activeTerminal).toBe('late');

    const never = runInTab('never', 'db (2)', 'uptime');
    await vi.advanceTimersByTimeAsync(14_999);
    expect(currentNotices()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await never;
    expect(currentNotices().map((notice) => notice.text)).toEqual([
      'Terminal “db (2)” is not ready to take a command.',
    ]);
    expect(sent).toEqual(['uptime\r']);
  });
});

describe('snippets page', () => {
  const renderPage = () =>
    render(
      <Tooltip.Provider>
        <SnippetsPage />
      </Tooltip.Provider>,
    );

  it('saves a new snippet as sent, and keeps the dialog open with the core refusal', async () => {
    resetPageState({ hosts: { configPath: '~/.ssh/config', hosts: [host('web')], warnings: [] } as never });
    let saved: Snippet[] = [];
    bridge
      .answer('snippets_list', () => saved)
      .answer('snippets_save', (args) => {
        const sent = args.snippet as Snippet;
        if (sent.name.length > 100)
          throw { kind: 'invalidInput', message: 'snippet name: 1–100 characters, no control characters' };
        saved = [{ ...sent, id: 'new-id' }];
        return saved;
      });
    renderPage();
    await settle();
    fireEvent.click(screen.getAllByRole('button', { name: 'New snippet' })[0]);
    const dialog = screen.getByRole('dialog');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect(dialog.textContent).toContain('Give the snippet a name.');
    expect(dialog.textContent).toContain("The command can't be empty.");
    expect(bridge.calls.some((call) => call.command === 'snippets_save')).toBe(false);

    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Name' }), { target: { value: 'n'.repeat(110) } });
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Command' }), { target: { value: 'uptime\r\n' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'web' }));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await settle();
    expect(dialog.textContent).toContain('A snippet name can be at most 100 characters long.');
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Name' }), { target: { value: 'a\tb' } });
    expect(dialog.textContent).toContain('A snippet name cannot contain control characters such as a tab.');
    expect(bridge.calls.some((call) => call.command === 'snippets_save')).toBe(false);

    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Name' }), { target: { value: ' status ' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await settle();
    expect(bridge.calls.filter((call) => call.command === 'snippets_save').at(-1)?.args.snippet).toEqual({
      ...NEW_SNIPPET,
      name: 'status',
      command: 'uptime',
      hosts: ['web'],
    });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(currentNotices().map((notice) => notice.text)).toEqual(['Snippet “status” added']);
    expect(within(screen.getByRole('list', { name: 'Snippets' })).getByText('For: web')).toBeTruthy();
  });

  // The editor's name field takes the focus as it opens; closing it, however, gives the focus back
  // to the button that opened it, so the next key acts on the page.
  it.each([
    ['Escape', (dialog: HTMLElement) => fireEvent.keyDown(dialog, { key: 'Escape' })],
    ['Cancel', (dialog: HTMLElement) => fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }))],
    ['Save', (dialog: HTMLElement) => fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }))],
    [
      'Discard after typing',
      (dialog: HTMLElement) => {
        fireEvent.change(within(dialog).getByRole('textbox', { name: 'Name' }), { target: { value: 'changed' } });
        fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
        fireEvent.click(screen.getByRole('button', { name: 'Discard' }));
      },
    ],
  ])('gives the focus back to the Edit button when the editor closes by %s', async (_way, close) => {
    bridge.answer('snippets_list', () => [snippet({})]).answer('snippets_save', () => [snippet({})]);
    renderPage();
    await settle();
    const edit = screen.getByRole('button', { name: 'Edit status' });
    edit.focus();
    fireEvent.click(edit);
    await settle();
    const dialog = screen.getByRole('dialog');
    expect(document.activeElement).toBe(within(dialog).getByRole('textbox', { name: 'Name' }));
    close(dialog);
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    // The dialog hands the focus on once it has gone, a task later.
    await vi.waitFor(() => expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Edit status' })));
  });

  it('keeps a host gone from the config as a chip, and a failed delete leaves the dialog and the list', async () => {
    resetPageState({ hosts: { configPath: '~/.ssh/config', hosts: [host('web')], warnings: [] } as never });
    bridge
      .answer('snippets_list', () => [snippet({ hosts: ['old'] })])
      .answer('snippets_delete', () => {
        throw { kind: 'io', message: 'disk full' };
      });
    renderPage();
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Edit status' }));
    const chips = within(screen.getByRole('dialog'))
      .getAllByRole('button', { pressed: undefined })
      .filter((node) => node.className === 'chip');
    expect(chips.map((node) => [node.textContent, node.getAttribute('aria-pressed')])).toEqual([
      ['web', 'false'],
      ['old', 'true'],
    ]);
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Cancel' }));

    fireEvent.click(screen.getByRole('button', { name: 'Delete status' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Delete' }));
    await settle();
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(currentNotices().map((notice) => [notice.text, notice.detail])).toEqual([
      ['Could not delete the snippet.', expect.stringContaining('disk full')],
    ]);
    expect(screen.getByText('For: old')).toBeTruthy();
  });
});
