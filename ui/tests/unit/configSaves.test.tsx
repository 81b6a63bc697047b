// Saves of ~/.ssh/config against a fake core that holds, as the real one does, a text with lines
// ssh refuses: the editor (File mode and form) and the host drawer list every such line in the
// user's language and ask, and say "Saved" only after the user's yes. Enter in a single-line field
// saves as the main button does. Every view showing the file's state follows a new reading of it.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { Tooltip } from 'radix-ui';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { closeDrawer } from '../../src/config/hostEditor';
import { editorStore, setMode } from '../../src/config/editorStore';
import { closeHostEditor, connectionsStore } from '../../src/connections/pages';
import { hostsMetaStore } from '../../src/hosts/meta';
import { hostListStore } from '../../src/hosts/store';
import { en } from '../../src/i18n/dictionaries/en';
import { ru, type Dictionary } from '../../src/i18n/dictionaries/ru';
import { formatMessage } from '../../src/i18n/format';
import { setPreference as setLanguage } from '../../src/i18n/locale';
import { currentNotices, dismissNotice } from '../../src/lib/notices';
import type { HostConfig, RefusedConfigLine } from '../../src/lib/types';
import { ConnectionsView } from '../../src/pages/ConnectionsView';
import { sessionStore } from '../../src/sessions/store';
import { installHost, removeBridges, type FakeBridge } from './fakeBridge';
import { resetPageState } from './pageState';
import { stubResizeObserver } from './resizeObserver';

let bridge: FakeBridge;
let disk: string;
let readRefusal: { kind: string; message: string; cause?: string } | null;

const file = (text: string) => ({ path: '/home/u/.ssh/config', text, exists: true, lineEnding: 'lf' });

// The core's verdict on the two kinds of line these tests write (the real check is the core's,
// tested against ssh itself).
function refusedLines(text: string): RefusedConfigLine[] {
  return text.split('\n').flatMap((line, index) => {
    const words = line.trim().split(/\s+/);
    if (words[0] === 'Host' && words.includes('""')) return [{ line: index + 1, keyword: 'Host', reason: 'noValue' }];
    if (words.length === 1 && words[0] === 'User') return [{ line: index + 1, keyword: 'User', reason: 'noValue' }];
    return [];
  });
}

const host = (alias: string, user: string | null): HostConfig =>
  ({ alias, hostname: alias, port: 22, user, identityFiles: [], proxyJump: null, proxyCommand: null }) as never;

function hostList() {
  return readRefusal
    ? { configPath: '~/.ssh/config', hosts: [], warnings: [], configError: readRefusal }
    : { configPath: '~/.ssh/config', hosts: [host('web', 'deploy')], warnings: [], configError: null };
}

beforeEach(() => {
  stubResizeObserver();
  window.localStorage.clear();
  disk = 'Host web\n  HostName 10.0.0.1\n  User deploy\n';
  readRefusal = null;
  bridge = installHost()
    .answer('ssh_config_read', () => {
      if (readRefusal) throw readRefusal;
      return file(disk);
    })
    .answer('ssh_config_write', (args) => {
      const text = String(args.text);
      const lines = refusedLines(text);
      if (lines.length > 0 && args.keepRefusedLines !== true)
        throw {
          kind: 'invalidName',
          message: `ssh refuses ${lines.length} lines of the config`,
          cause: 'sshRefusesLines',
          refusedLines: lines,
          refusedLineCount: lines.length,
        };
      disk = text;
      return { file: file(disk), hosts: 1, backup: null, warnings: [] };
    })
    .answer('ssh_hosts', hostList)
    .answer('ssh_keys_list', () => ({ dir: '/home/u/.ssh', keys: [], defaultComment: '' }))
    .answer('hosts_meta_set_host', () => ({ version: 1, groups: [], hosts: {} }))
    .answer('diag_ping', () => 1)
    .answer('diag_runs', () => []);
  hostsMetaStore.set({ doc: { version: 1, groups: [], hosts: {} } as never, error: null });
});

afterEach(() => {
  act(() => {
    closeHostEditor();
    closeDrawer();
  });
  cleanup();
  removeBridges();
  for (const notice of currentNotices()) dismissNotice(notice.id);
});

const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

const writes = () => bridge.calls.filter((call) => call.command === 'ssh_config_write').map((call) => call.args);

function renderView(page: 'hosts' | 'config') {
  window.localStorage.setItem('connections.page', JSON.stringify(page));
  resetPageState({ hosts: hostList() as never });
  return render(
    <Tooltip.Provider>
      <ConnectionsView />
    </Tooltip.Provider>,
  );
}

const tOf = (language: 'en' | 'ru') => (language === 'en' ? en : ru) as Dictionary;
const lineText = (language: 'en' | 'ru', line: number, keyword: string) => {
  const t = tOf(language);
  return formatMessage(language, t.config.refused.line, { line, keyword, reason: t.config.refused.reasons.noValue });
};

describe('a text with lines ssh refuses', () => {
  it.each(['en', 'ru'] as const)(
    'File mode (%s): lists every line, asks, and says Saved only after yes',
    async (language) => {
      act(() => setLanguage(language));
      const t = tOf(language);
      renderView('config');
      await settle();
      act(() => setMode('text'));
      const area = screen.getByRole('textbox', { name: t.config.editor.content });
      const text = 'Host ""\nHost web\n  HostName 10.0.0.1\n  User\n';
      area.focus();
      fireEvent.change(area, { target: { value: text } });
      const saveButton = () => screen.getByRole('button', { name: new RegExp(`^${t.common.save}`) });
      saveButton().focus();
      fireEvent.click(saveButton());
      await settle();

      const box = () => document.querySelector<HTMLElement>('[data-notice="refused-lines"]');
      expect(box()).not.toBeNull();
      const items = [...box()!.querySelectorAll('li')].map((item) => item.textContent);
      expect(items).toEqual([lineText(language, 1, 'Host'), lineText(language, 4, 'User')]);
      expect(box()!.textContent).toContain(formatMessage(language, t.config.refused.title, { count: 2 }));
      const saved = formatMessage(language, t.config.editor.saved, { count: 1 });
      expect(document.body.textContent).not.toContain(saved);
      expect(disk).not.toBe(text);

      // Keep editing: the draft stays, nothing is written, and the text takes the keys again.
      fireEvent.click(within(box()!).getByRole('button', { name: t.config.refused.keepEditing }));
      expect(box()).toBeNull();
      expect(editorStore.get().draft).toBe(text);
      expect(document.activeElement).toBe(area);

      // Saving again asks again; the yes writes the text it was asked about.
      fireEvent.click(saveButton());
      await settle();
      fireEvent.click(within(box()!).getByRole('button', { name: t.config.refused.saveAnyway }));
      await settle();
      expect(disk).toBe(text);
      expect(writes().map((args) => args.keepRefusedLines ?? false)).toEqual([false, false, true]);
      const notice = screen.getByRole('status');
      expect(notice.textContent).toContain(saved);
      expect(notice.textContent).toContain(t.config.refused.savedWith);
      expect(notice.textContent).toContain(lineText(language, 4, 'User'));
    },
  );

  it('a draft changed after the question is checked again, not written on the earlier yes', async () => {
    act(() => setLanguage('en'));
    renderView('config');
    await settle();
    act(() => setMode('text'));
    const area = screen.getByRole('textbox', { name: en.config.editor.content });
    fireEvent.change(area, { target: { value: 'Host web\n  User\n' } });
    fireEvent.click(screen.getByRole('button', { name: /^Save/ }));
    await settle();
    fireEvent.change(area, { target: { value: 'Host web\n  User\nHost ""\n' } });
    fireEvent.click(screen.getByRole('button', { name: en.config.refused.saveAnyway }));
    await settle();
    expect(writes().map((args) => args.keepRefusedLines ?? false)).toEqual([false, false]);
    expect(disk).toBe('Host web\n  HostName 10.0.0.1\n  User deploy\n');
    const items = [...document.querySelectorAll('[data-notice="refused-lines"] li')].map((item) => item.textContent);
    expect(items).toEqual([lineText('en', 2, 'User'), lineText('en', 3, 'Host')]);
  });

  it('a harmless edit after the question is saved on the earlier yes, without asking again', async () => {
    act(() => setLanguage('en'));
    renderView('config');
    await settle();
    act(() => setMode('text'));
    const area = screen.getByRole('textbox', { name: en.config.editor.content });
    fireEvent.change(area, { target: { value: 'Host web\n  User\n' } });
    fireEvent.click(screen.getByRole('button', { name: /^Save/ }));
    await settle();
    // A line added above moves the refused one, which stays what the user agreed to.
    fireEvent.change(area, { target: { value: 'Host web\n  HostName 10.0.0.2\n  User\n' } });
    fireEvent.click(screen.getByRole('button', { name: en.config.refused.saveAnyway }));
    await settle();
    expect(writes().map((args) => args.keepRefusedLines ?? false)).toEqual([false, false, true]);
    expect(disk).toBe('Host web\n  HostName 10.0.0.2\n  User\n');
    expect(document.querySelector('[data-notice="refused-lines"]')).toBeNull();
  });

  it.each(['en', 'ru'] as const)(
    'host drawer (%s): a refused line elsewhere in the file is listed before the host is saved',
    async (language) => {
      act(() => setLanguage(language));
      const t = tOf(language);
      disk = 'Host web\n  HostName 10.0.0.1\n  User deploy\n\nHost old\n  User\n';
      renderView('hosts');
      await settle();
      act(() => connectionsStore.set({ ...connectionsStore.get(), hostEditor: { mode: 'edit', alias: 'web' } }));
      await settle();
      const drawer = within(screen.getByRole('dialog'));
      fireEvent.change(drawer.getByLabelText(t.config.form.user), { target: { value: 'admin' } });
      fireEvent.click(drawer.getByRole('button', { name: new RegExp(`^${t.common.save}`) }));
      await settle();
      const box = document.querySelector<HTMLElement>('[data-notice="refused-lines"]')!;
      expect([...box.querySelectorAll('li')].map((item) => item.textContent)).toEqual([lineText(language, 6, 'User')]);
      expect(currentNotices()).toEqual([]);
      expect(screen.getByRole('dialog')).toBeTruthy();
      fireEvent.click(within(box).getByRole('button', { name: t.config.refused.saveAnyway }));
      await settle();
      expect(disk).toContain('User admin');
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(currentNotices().map((notice) => notice.text)).toEqual([
        formatMessage(language, t.hosts.drawer.saved, { alias: 'web' }),
      ]);
    },
  );
});

describe('Enter in a single-line field', () => {
  it.each([
    ['the host drawer', 'hosts'],
    ['the config editor form', 'config'],
  ] as const)('saves %s as its main button does', async (_form, page) => {
    act(() => setLanguage('en'));
    renderView(page);
    await settle();
    if (page === 'hosts') {
      act(() => connectionsStore.set({ ...connectionsStore.get(), hostEditor: { mode: 'edit', alias: 'web' } }));
      await settle();
    }
    const user = screen.getByLabelText('User (User)');
    fireEvent.change(user, { target: { value: 'admin' } });
    fireEvent.keyDown(user, { key: 'Enter' });
    await settle();
    expect(writes()).toHaveLength(1);
    expect(disk).toContain('User admin');
  });

  it('in the editor form, takes the user to the first field at fault and writes nothing', async () => {
    act(() => setLanguage('ru'));
    renderView('config');
    await settle();
    const port = screen.getByLabelText(ru.config.form.port);
    fireEvent.change(port, { target: { value: 'abc' } });
    const user = screen.getByLabelText(ru.config.form.user);
    fireEvent.change(user, { target: { value: 'admin' } });
    act(() => user.focus());
    fireEvent.keyDown(user, { key: 'Enter' });
    await settle();
    expect(document.activeElement).toBe(port);
    expect(port.getAttribute('aria-invalid')).toBe('true');
    expect(writes()).toEqual([]);
  });
});

describe('after the file is repaired', () => {
  const refusal = { kind: 'other', message: '/home/u/.ssh/config holds a NUL character', cause: 'textHasNul' };

  it("the drawer's Retry brings the hosts page and the editor behind it up to date", async () => {
    act(() => setLanguage('en'));
    readRefusal = refusal;
    renderView('hosts');
    await settle();
    const reason = formatMessage('en', en.config.unread, { reason: en.errors.causes.textHasNul });
    const hostsPage = () => document.querySelector<HTMLElement>('.connections-page:not([hidden])')!;
    expect(hostsPage().textContent).toContain(reason);
    // The editor, made once, read the file too and keeps its reason.
    await act(async () => {
      await import('../../src/config/editorStore').then((module) => module.startEditor());
    });
    expect(editorStore.get().readError).not.toBeNull();

    act(() => connectionsStore.set({ ...connectionsStore.get(), hostEditor: { mode: 'edit', alias: 'web' } }));
    await settle();
    const drawer = within(screen.getByRole('dialog'));
    expect(drawer.getByText(reason)).toBeTruthy();

    readRefusal = null;
    fireEvent.click(drawer.getByRole('button', { name: en.common.retry }));
    await settle();
    expect(drawer.getByLabelText('User (User)')).toBeTruthy();
    expect(hostListStore.get().hosts?.configError).toBeNull();
    expect(hostsPage().textContent).not.toContain(reason);
    expect(editorStore.get().readError).toBeNull();
    expect(editorStore.get().file?.text).toBe(disk);
  });

  it("the drawer's read of another failure brings the hosts page to that reason, in both languages", async () => {
    for (const language of ['en', 'ru'] as const) {
      const words = language === 'en' ? en : ru;
      act(() => setLanguage(language));
      readRefusal = { kind: 'unsupported', message: '/home/u/.ssh/config: not a regular file', cause: 'notAFile' };
      cleanup();
      resetPageState();
      renderView('hosts');
      await settle();
      const hostsPage = () => document.querySelector<HTMLElement>('.connections-page:not([hidden])')!;
      const said = (cause: 'notAFile' | 'textHasNul') =>
        formatMessage(language, words.config.unread, { reason: words.errors.causes[cause] });
      expect(hostsPage().textContent).toContain(said('notAFile'));
      // The pipe became a file with a NUL in it: still unreadable, for another reason.
      readRefusal = refusal;
      act(() => connectionsStore.set({ ...connectionsStore.get(), hostEditor: { mode: 'edit', alias: 'web' } }));
      await settle();
      expect(within(screen.getByRole('dialog')).getByText(said('textHasNul'))).toBeTruthy();
      expect(hostsPage().textContent).toContain(said('textHasNul'));
      expect(hostsPage().textContent).not.toContain(said('notAFile'));
      act(() => connectionsStore.set({ ...connectionsStore.get(), hostEditor: null }));
    }
  });

  it('a card lets go of a failure the file caused once the file reads again', async () => {
    act(() => setLanguage('en'));
    renderView('hosts');
    await settle();
    bridge.answer('ssh_connect', () => {
      throw { kind: 'invalidName', message: '/home/u/.ssh/config:3: no argument after keyword "user"' };
    });
    const { connectHost } = await import('../../src/sessions/store');
    await act(async () => {
      await connectHost('web').catch(() => {});
    });
    expect(sessionStore.get().sessions.get('web')?.state).toBe('error');
    fireEvent.click(screen.getByRole('button', { name: en.hosts.toolbar.reload }));
    await settle();
    expect(sessionStore.get().sessions.get('web')).toBeUndefined();
  });
});
