// A pane over a fake bridge: numbered list requests, history, the local watch, hidden files,
// file operations and the commands that reach the other pane; the key table; the list drawn over
// more rows than it renders; the store's pane operations.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Tooltip } from 'radix-ui';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { clipboardStore, PaneController, SHOW_HIDDEN_KEY } from '../../src/files/pane';
import { openInFiles, setPane } from '../../src/files/panes';
import { commandOfKey, PaneView } from '../../src/files/PaneView';
import { setPreference as setLanguage } from '../../src/i18n/locale';
import type { DirEntry, DirListing } from '../../src/lib/types';
import { disconnectHost } from '../../src/sessions/store';
import { pageState, shownLog, resetPageState } from './pageState';
import { installHost, removeBridges, type FakeBridge, type FakeChannel } from './fakeBridge';
import { stubResizeObserver } from './resizeObserver';

function entry(path: string, extra: Partial<DirEntry> = {}): DirEntry {
  return {
    name: path.slice(path.lastIndexOf('/') + 1),
    path,
    kind: 'file',
    size: 10,
    modified: null,
    hidden: path.slice(path.lastIndexOf('/') + 1).startsWith('.'),
    readonly: false,
    mode: null,
    linkTarget: null,
    targetKind: null,
    unreachable: false,
    ...extra,
  };
}

// A small tree: every folder lists its children, any other path fails like the core.
const BASE_TREE: Record<string, DirEntry[]> = {
  '/': [entry('/home', { kind: 'directory' })],
  '/home': [entry('/home/me', { kind: 'directory' })],
  '/home/me': [entry('/home/me/docs', { kind: 'directory' }), entry('/home/me/a.txt'), entry('/home/me/.profile')],
  '/home/me/docs': [entry('/home/me/docs/x.md')],
  '/home/me/.config': [],
};

let TREE: Record<string, DirEntry[]> = {};

function listingOf(path: string): DirListing {
  const entries = TREE[path];
  if (!entries) throw { kind: 'notFound', message: `${path}: No such file or directory (os error 2)` };
  const parent = path === '/' ? null : path.slice(0, path.lastIndexOf('/')) || '/';
  return { path, parent, entries };
}

let bridge: FakeBridge;
let panes: PaneController[];
let watches: { path: string; channel: FakeChannel; resolve: (id: number) => void }[];

beforeEach(() => {
  stubResizeObserver();
  setLanguage('en');
  localStorage.clear();
  resetPageState();
  clipboardStore.set(null);
  TREE = { ...BASE_TREE };
  panes = [];
  watches = [];
  bridge = installHost()
    .answer('fs_volumes', () => [])
    .answer('fs_home', () => '/home/me')
    .answer('fs_list', (args) => listingOf(String(args.path)))
    .answer(
      'fs_watch',
      (args) =>
        new Promise((resolve) =>
          watches.push({ path: String(args.path), channel: args.onEvent as FakeChannel, resolve }),
        ),
    )
    .answer('sftp_home', () => '/home/me')
    .answer('sftp_list', (args) => listingOf(String(args.path)));
});

afterEach(() => {
  for (const pane of panes) pane.dispose();
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  removeBridges();
});

async function started(pane = new PaneController(0, { kind: 'local' })): Promise<PaneController> {
  panes.push(pane);
  await pane.start();
  return pane;
}

const calls = (command: string) => bridge.calls.filter((call) => call.command === command).map((call) => call.args);

describe('listing', () => {
  it('ignores an older answer and an older failure once a newer request was made', async () => {
    const pane = await started();
    const pending: Record<string, { resolve: (value: unknown) => void; reject: (error: unknown) => void }> = {};
    bridge.answer(
      'fs_list',
      (args) => new Promise((resolve, reject) => (pending[String(args.path)] = { resolve, reject })),
    );
    const slow = pane.navigate('/home');
    const failing = pane.navigate('/nowhere');
    const fast = pane.navigate('/home/me/docs');
    pending['/home/me/docs'].resolve(listingOf('/home/me/docs'));
    await fast;
    pending['/home'].resolve(listingOf('/home'));
    pending['/nowhere'].reject({ kind: 'notFound', message: 'gone' });
    await Promise.all([slow, failing]);
    expect(pane.path).toBe('/home/me/docs');
    expect(pane.state.message).toBeNull();
    expect(pane.state.back).toEqual(['/home/me']);
  });

  it('puts a quiet failure in place of the list and any other into the message bar', async () => {
    bridge.answer('fs_home', () => Promise.reject({ kind: 'other', message: 'home folder: no HOME' }));
    const lost = await started();
    expect(lost.state.error).toMatchObject({ detail: 'home folder: no HOME' });
    bridge.answer('fs_home', () => '/home/me');
    const pane = await started(new PaneController(1, { kind: 'local' }));
    await pane.navigate('/nowhere');
    expect(pane.state.message?.detail).toMatch(/No such file/);
    expect(pane.path).toBe('/home/me');
    expect(pane.state.error).toBeNull();
  });

  it('starts on the first volume when the home folder is unknown', async () => {
    bridge.answer('fs_home', () => Promise.reject({ kind: 'other', message: 'no home' }));
    bridge.answer('fs_volumes', () => [
      { name: '/', mountPoint: '/', fs: 'ext4', totalBytes: 1, availableBytes: 1, removable: false },
    ]);
    const pane = await started();
    expect([pane.path, pane.state.home, pane.state.error]).toEqual(['/', null, null]);
  });

  it('goes back and forward through the history, and a new navigation clears forward', async () => {
    const pane = await started();
    await pane.navigate('/home/me/docs');
    await pane.navigate('/home');
    await pane.navigate('/');
    await pane.back();
    await pane.back();
    expect([pane.path, pane.state.back, pane.state.forward]).toEqual(['/home/me/docs', ['/home/me'], ['/', '/home']]);
    await pane.forward();
    expect([pane.path, pane.state.forward]).toEqual(['/home', ['/']]);
    await pane.navigate('/home/me');
    expect(pane.state.forward).toEqual([]);
    // A failed step keeps both lists.
    bridge.answer('fs_list', () => Promise.reject({ kind: 'notFound', message: 'gone' }));
    await pane.back();
    expect([pane.path, pane.state.back.length, pane.state.message?.detail]).toEqual(['/home/me', 3, 'gone']);
  });

  it('goes up selecting the folder left, and does nothing at the root', async () => {
    const pane = await started();
    await pane.navigate('/home/me/docs');
    pane.up();
    await vi.waitFor(() => expect(pane.path).toBe('/home/me'));
    expect([...pane.state.selection.selected]).toEqual(['/home/me/docs']);
    await pane.navigate('/');
    const before = calls('fs_list').length;
    pane.up();
    expect(calls('fs_list').length).toBe(before);
  });

  it('reloads on a change of its folder keeping the selection, and stops a watch that came too late', async () => {
    const pane = await started();
    // The first watch is id 0.
    watches[0].resolve(0);
    pane.selectSingle('/home/me/a.txt');
    TREE['/home/me'] = [...TREE['/home/me'], entry('/home/me/new.txt')];
    act(() => watches[0].channel.onmessage({ type: 'changed' }));
    await vi.waitFor(() => expect(pane.state.visible.map((item) => item.name)).toContain('new.txt'));
    expect([...pane.state.selection.selected]).toEqual(['/home/me/a.txt']);
    // An error event does nothing.
    watches[0].channel.onmessage({ type: 'error', message: 'overflow' });
    // Moving on before the next watch answers: that watch stops at once, the first one too.
    await pane.navigate('/home/me/docs');
    expect(calls('fs_unwatch')).toEqual([{ id: 0 }]);
    await pane.navigate('/home');
    watches[1].resolve(1);
    await vi.waitFor(() => expect(calls('fs_unwatch')).toEqual([{ id: 0 }, { id: 1 }]));
    watches[2].resolve(2);
    pane.dispose();
    await vi.waitFor(() => expect(calls('fs_unwatch')).toEqual([{ id: 0 }, { id: 1 }, { id: 2 }]));
  });

  it('keeps the hidden-files switch in local storage and reads it for a new pane', async () => {
    const pane = await started();
    expect(pane.state.visible.map((item) => item.name)).toEqual(['docs', 'a.txt']);
    pane.selectAll();
    pane.toggleHidden();
    expect(localStorage.getItem(SHOW_HIDDEN_KEY)).toBe('true');
    expect(pane.state.visible.map((item) => item.name)).toEqual(['docs', '.profile', 'a.txt']);
    const next = await started(new PaneController(1, { kind: 'local' }));
    expect(next.state.showHidden).toBe(true);
    next.selectSingle('/home/me/.profile');
    next.toggleHidden();
    // The hidden row leaves the selection.
    expect(next.state.selection.selected.size).toBe(0);
    localStorage.setItem(SHOW_HIDDEN_KEY, '{broken');
    expect((await started(new PaneController(0, { kind: 'local' }))).state.showHidden).toBe(false);
  });
});

describe('operations', () => {
  it('trashes locally and asks before a permanent delete on a host', async () => {
    const local = await started();
    local.selectSingle('/home/me/a.txt');
    local.trash();
    expect(local.state.busy).toBe('Moving to trash…');
    await vi.waitFor(() => expect(local.state.busy).toBeNull());
    expect(calls('fs_trash')).toEqual([{ paths: ['/home/me/a.txt'] }]);
    const remote = await started(new PaneController(1, { kind: 'sftp', alias: 'box', sessionId: 0 }));
    remote.selectSingle('/home/me/a.txt');
    remote.trash();
    expect(remote.state.dialog).toMatchObject({ type: 'delete' });
    remote.confirmDelete([remote.selectedEntries()[0]]);
    await vi.waitFor(() => expect(calls('sftp_delete')).toEqual([{ sessionId: 0, paths: ['/home/me/a.txt'] }]));
  });

  it('renames, selecting the result and emptying a clipboard that held the old path', async () => {
    bridge.answer('fs_rename', () => '/home/me/b.txt');
    const pane = await started();
    pane.selectSingle('/home/me/a.txt');
    pane.copy('cut');
    const file = pane.selectedEntries()[0];
    // The unchanged name of a file just closes the dialog.
    await pane.renameTo(file, 'a.txt');
    expect(calls('fs_rename')).toEqual([]);
    TREE['/home/me'] = TREE['/home/me'].map((item) => (item.name === 'a.txt' ? entry('/home/me/b.txt') : item));
    await pane.renameTo(file, 'b.txt');
    expect(clipboardStore.get()).toBeNull();
    expect([...pane.state.selection.selected]).toEqual(['/home/me/b.txt']);
  });

  it('copies to the other pane, refuses without a folder there, and a cut paste empties the clipboard at once', async () => {
    bridge.answer('transfer_start', () => new Promise(() => {}));
    const left = await started();
    left.selectSingle('/home/me/a.txt');
    left.toOther('copy');
    expect(left.state.message).toEqual({ phrase: { key: 'files.panel.noOtherFolder' }, detail: '' });
    const right = await started(new PaneController(1, { kind: 'sftp', alias: 'box', sessionId: 0 }));
    await right.navigate('/home/me/docs');
    left.toOther('move');
    expect(calls('transfer_start').at(-1)?.request).toEqual({
      from: { kind: 'local' },
      to: { kind: 'sftp', sessionId: 0 },
      sources: ['/home/me/a.txt'],
      destDir: '/home/me/docs',
      mode: 'move',
    });
    left.copy('cut');
    void right.paste();
    expect(clipboardStore.get()).toBeNull();
    expect(calls('transfer_start').at(-1)?.request).toMatchObject({ mode: 'move', destDir: '/home/me/docs' });
  });

  it('opens folders, local files and refuses remote files with a hint', async () => {
    const pane = await started();
    pane.open(pane.state.visible.find((item) => item.name === 'a.txt'));
    expect(calls('fs_open')).toEqual([{ path: '/home/me/a.txt' }]);
    const remote = await started(new PaneController(1, { kind: 'sftp', alias: 'box', sessionId: 0 }));
    remote.open(remote.state.visible.find((item) => item.name === 'a.txt'));
    expect(remote.state.message?.phrase.key).toBe('files.panel.openRemote');
  });

  it('refuses every action on an entry marked unreachable, in the language shown', async () => {
    const look = '/home/me/\uFFFD';
    TREE['/home/me'] = [
      ...BASE_TREE['/home/me'],
      entry(look),
      entry(`${look}\u0000c3`, { name: '\uFFFD', unreachable: true, kind: 'directory' }),
    ];
    const pane = await started();
    const actions: [string, () => void][] = [
      ['open', () => pane.open()],
      ['reveal', () => pane.reveal(`${look}\u0000c3`)],
      ['rename', () => pane.rename()],
      ['trash', () => pane.trash()],
      ['delete', () => pane.deletePermanently()],
      ['copy', () => pane.copy('copy')],
      ['to the other pane', () => pane.toOther('copy')],
    ];
    for (const [label, run] of actions) {
      pane.selectSingle(`${look}\u0000c3`);
      pane.dismissMessage();
      run();
      expect(pane.state.message, label).toEqual({
        phrase: { key: 'files.panel.unreachable' },
        detail: { key: 'files.panel.unreachableHint' },
      });
      expect(pane.state.dialog, label).toBeNull();
    }
    expect(clipboardStore.get()).toBeNull();
    expect(pane.path).toBe('/home/me');
    expect(
      bridge.calls.map((call) => call.command).filter((command) => !/^fs_(list|home|volumes|watch)$/.test(command)),
    ).toEqual([]);
    // Its look-alike that really holds U+FFFD is an ordinary entry.
    pane.selectSingle(look);
    pane.trash();
    await vi.waitFor(() => expect(calls('fs_trash')).toEqual([{ paths: [look] }]));
  });
});

describe('keys', () => {
  const key = (
    keyName: string,
    mods: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey', boolean>> = {},
  ) => ({
    key: keyName,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
  });
  it.each<[ReturnType<typeof key>, string | null, string | null]>([
    [key('Enter'), 'open', 'open'],
    [key('ArrowDown', { metaKey: true }), null, 'open'],
    [key('Backspace'), 'up', null],
    [key('ArrowUp', { metaKey: true }), null, 'up'],
    [key('ArrowLeft', { altKey: true }), 'back', 'back'],
    [key('[', { metaKey: true }), null, 'back'],
    [key('Delete'), 'trash', 'trash'],
    [key('Backspace', { metaKey: true }), null, 'trash'],
    [key('Delete', { shiftKey: true }), 'deletePermanently', 'deletePermanently'],
    [key('Backspace', { metaKey: true, altKey: true }), null, 'deletePermanently'],
    [key('F5'), 'copyToOther', 'copyToOther'],
    [key('N', { ctrlKey: true, shiftKey: true }), 'newFolder', 'newFolder'],
    [key('a', { ctrlKey: true }), 'selectAll', 'selectAll'],
    [key('h', { ctrlKey: true }), 'toggleHidden', null],
    [key('.', { metaKey: true, shiftKey: true }), null, 'toggleHidden'],
    [key('Tab'), 'switchPane', 'switchPane'],
    [key('Tab', { shiftKey: true }), null, null],
    [key('End', { shiftKey: true }), 'cursorEnd', 'cursorEnd'],
    [key('x'), null, null],
  ])('%j → %s, on macOS %s', (event, command, mac) => {
    expect([commandOfKey(event, false), commandOfKey(event, true)]).toEqual([command, mac]);
  });
});

describe('the list on screen', () => {
  const many = Array.from({ length: 3000 }, (_, index) => entry(`/big/file${String(index).padStart(4, '0')}`));

  beforeEach(() => {
    TREE['/big'] = many;
    bridge.answer('fs_home', () => '/big');
    // jsdom lays nothing out: give the list a height so the virtualiser draws a window of rows.
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(400);
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(600);
    vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockReturnValue((many.length + 1) * 28);
    // jsdom does not scroll: move the offset and tell the listeners, as a browser does.
    Element.prototype.scrollTo = function scrollTo(this: Element, options?: ScrollToOptions | number) {
      if (typeof options === 'object' && options.top !== undefined) this.scrollTop = options.top;
      this.dispatchEvent(new Event('scroll'));
    } as Element['scrollTo'];
    // Nor does it lay out: the rows start under the heading row and move up as the list scrolls.
    const rect = HTMLElement.prototype.getBoundingClientRect;
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      if (!this.classList.contains('virtual-start')) return rect.call(this);
      const top = 28 - (this.closest('.files-list')?.scrollTop ?? 0);
      return DOMRect.fromRect({ x: 0, y: top, width: 600, height: 0 });
    });
  });

  it('draws only some rows, yet End, Shift+Home, typing and Ctrl+A work on the whole list', async () => {
    render(
      <Tooltip.Provider>
        <PaneView index={0} source={{ kind: 'local' }} onConnectFailure={() => {}} />
      </Tooltip.Provider>,
    );
    const grid = await screen.findByRole('grid');
    await vi.waitFor(() => expect(screen.getAllByRole('row').length).toBeGreaterThan(2));
    expect(screen.getAllByRole('row').length).toBeLessThan(100);
    fireEvent.keyDown(grid, { key: 'End' });
    await vi.waitFor(() =>
      expect(document.querySelector('[data-cursor]')?.getAttribute('data-path')).toBe('/big/file2999'),
    );
    fireEvent.keyDown(grid, { key: 'Home', shiftKey: true });
    await vi.waitFor(() => expect(screen.getByText(/ · 3000 selected/)).toBeTruthy());
    fireEvent.keyDown(grid, { key: 'f' });
    fireEvent.keyDown(grid, { key: 'i' });
    expect(screen.getByText(/ · 1 selected/)).toBeTruthy();
    fireEvent.keyDown(grid, { key: 'a', ctrlKey: true });
    expect(screen.getByText(/ · 3000 selected/)).toBeTruthy();
    expect(screen.queryByText('file1500')).toBeNull();
  });
});

describe('the pane with a long host list and its dialogs', () => {
  const renderPane = async () => {
    render(
      <Tooltip.Provider>
        <PaneView index={0} source={{ kind: 'local' }} onConnectFailure={() => {}} />
      </Tooltip.Provider>,
    );
    return screen.findByRole('grid');
  };

  it('the source picker draws a screenful of 8,000 hosts in a menu that fits the window', async () => {
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(320);
    const hosts = Array.from({ length: 8000 }, (_, index) => ({
      alias: `node${index}`,
      hostname: `node${index}.example`,
      port: 22,
      user: null,
      proxyJump: null,
      proxyCommand: null,
    }));
    const list = { configPath: '~/.ssh/config', hosts, warnings: [] };
    resetPageState({ hosts: list as never });
    bridge.answer('ssh_hosts', () => list);
    await renderPane();
    fireEvent.keyDown(screen.getByRole('button', { name: 'File source: This computer' }), { key: 'Enter' });
    const menu = await screen.findByRole('menu');
    expect(menu.classList.contains('select-menu')).toBe(true);
    const items = screen.getAllByRole('menuitem').map((item) => item.textContent);
    expect(items).toContain('node0node0.example');
    expect(items.length).toBeLessThan(60);
  });

  it('gives the list the focus back when a dialog closes, so its keys work at once', async () => {
    const grid = await renderPane();
    grid.focus();
    fireEvent.keyDown(grid, { key: 'F7' });
    const dialog = await screen.findByRole('dialog');
    fireEvent.keyDown(dialog, { key: 'Escape' });
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(grid);
  });
});

describe('panes and sessions', () => {
  it('opens a host in the right pane, and a disconnect puts it back on this computer', async () => {
    bridge.answer('ssh_connect', () => ({ sessionId: 0, created: true }));
    await openInFiles('box');
    const state = pageState();
    expect([state.view, state.activePane, state.panes[1]]).toEqual([
      'sftp',
      1,
      { kind: 'sftp', alias: 'box', sessionId: 0 },
    ]);
    expect(shownLog().at(-1)?.message).toBe('Opened in SFTP');
    setPane(0, { kind: 'sftp', alias: 'box', sessionId: 0 });
    await disconnectHost('box');
    expect(pageState().panes).toEqual([{ kind: 'local' }, { kind: 'local' }]);
  });

  it('leaves the pane as it was when the connect fails', async () => {
    bridge.answer('ssh_connect', () => Promise.reject({ kind: 'authFailed', message: 'denied' }));
    await expect(openInFiles('box')).rejects.toMatchObject({ kind: 'authFailed' });
    expect(pageState().panes[1]).toEqual({ kind: 'local' });
    expect(pageState().view).toBe('connections');
  });
});
