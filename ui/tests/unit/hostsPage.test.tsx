// The hosts page and the connections view: metadata rules, the metadata store's one queue, what
// the page lists, its dialogs' checks, the stored page and the logs badge.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ConnectionsView } from '../../src/pages/ConnectionsView';
import { gridColumns, LAYOUT_STORAGE_KEY } from '../../src/pages/HostsPage';
import { badgeText, connectionsStore, newErrorCount, startConnections, storedPage } from '../../src/connections/pages';
import { groupNameProblem } from '../../src/pages/HostDialogs';
import { ColorChoice, HostMetaFields } from '../../src/hosts/MetaFields';
import { pageListing } from '../../src/hosts/listing';
import { setPreference as setLanguage } from '../../src/i18n/locale';
import {
  EMPTY_META,
  freeGroupName,
  groupCounts,
  isEmptyMeta,
  normalizeHostMeta,
  parseTags,
  tagRule,
  type HostEntry,
} from '../../src/hosts/helpers';
import {
  createGroup,
  deleteGroup,
  hostsMetaStore,
  patchHostMeta,
  renameHostMeta,
  setHostMeta,
  updateGroup,
} from '../../src/hosts/meta';
import { loadHosts } from '../../src/hosts/store';
import { currentNotices, dismissNotice } from '../../src/lib/notices';
import type { HostGroup, HostMeta, HostsMeta } from '../../src/lib/types';
import { appendLog, type LogEntry } from '../../src/lib/log';
import { pageState, resetPageState } from './pageState';
import { host } from './hostFixtures';
import { installHost, removeBridges, type FakeBridge } from './fakeBridge';
import { giveListsRoom } from './listLayout';
import { stubResizeObserver } from './resizeObserver';
import { settle } from './settle';

const meta = (change: Partial<HostMeta>): HostMeta => ({ ...EMPTY_META, ...change });

let bridge: FakeBridge;

beforeEach(() => {
  act(() => setLanguage('en'));
  bridge = installHost();
  resetPageState();
  hostsMetaStore.set({ doc: null, error: null });
  window.localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  removeBridges();
  for (const notice of currentNotices()) dismissNotice(notice.id);
});

describe('host metadata rules', () => {
  const forty = 'abcdefghij'.repeat(4);
  it.each<[string, string, string[]]>([
    ['splits at commas, semicolons and line feeds, dropping a repeat', 'a, b;c\n a', ['a', 'b', 'c']],
    ['keeps a 40-character tag whole, for its field to refuse', forty, [forty]],
    ['drops empty tags', ' , ;\n', []],
    ['compares repeats exactly', 'DB, db', ['DB', 'db']],
  ])('tags: %s', (_name, text, tags) => {
    expect(parseTags(text)).toEqual(tags);
  });

  it('names what the core would refuse in the tags under their field, in either language', () => {
    const fields = (tags: string[]) => (
      <HostMetaFields meta={meta({ tags })} groups={[]} guess={null} onChange={() => {}} />
    );
    const view = render(fields(['prod', 'eu']));
    expect(view.container.querySelector('.error-line')).toBeNull();
    view.rerender(fields(Array.from({ length: 33 }, (_, index) => `t${index}`)));
    expect(view.container.querySelector('.error-line')?.textContent).toBe('A host can have at most 32 different tags.');
    view.rerender(fields(['prod', 'eu\twest']));
    act(() => setLanguage('ru'));
    expect(view.container.querySelector('.error-line')?.textContent).toBe(
      'В тегах не может быть управляющих символов, например табуляции.',
    );
  });

  it('normalises colour, notes, group and theme, and knows an empty meta', () => {
    expect(
      normalizeHostMeta(
        meta({ color: ' #3E63DD ', notes: ' one\r\ntwo \r\n', group: '  ', terminalTheme: ' ', tags: [' a ', 'a'] }),
      ),
    ).toEqual(meta({ color: '#3e63dd', notes: 'one\ntwo', tags: ['a'] }));
    expect(isEmptyMeta(meta({ tags: ['  '], notes: '\r\n', color: '' }))).toBe(true);
    expect(isEmptyMeta(meta({ os: 'debian' }))).toBe(false);
    expect(tagRule(['x', ' x '])).toEqual(['x']);
  });

  it.each<[string, string[], string]>([
    ['no groups', [], 'New group'],
    ['the plain name in another case and the next number taken', ['new GROUP', 'New group 2'], 'New group 3'],
    ['a gap', ['New group', 'New group 3'], 'New group 2'],
  ])('proposes a group name with %s', (_name, names, expected) => {
    expect(freeGroupName(names.map((name) => ({ name })))).toBe(expected);
  });

  const groups: HostGroup[] = [
    { id: 'g1', name: 'Backend', color: null },
    { id: 'g2', name: 'Frontend', color: '#E5484D' },
  ];
  it.each<[string, string, string | null, string | null]>([
    ['a blank name', '   ', null, 'hosts.group.nameRequired'],
    ['its own name in another case', 'BACKEND', 'g1', null],
    ["another group's name in another case", ' frontend ', 'g1', 'hosts.group.nameTaken'],
    ['an existing name for a new group', 'backend', null, 'hosts.group.nameTaken'],
    ['a free name', 'Databases', null, null],
  ])('group name check: %s', (_name, name, ownId, problem) => {
    expect(groupNameProblem(name, groups, ownId)).toBe(problem);
  });
});

describe('colour choice', () => {
  function renderChoice(value: string | null) {
    const answers: (string | null)[] = [];
    render(
      <ColorChoice
        value={value}
        label="Tile color"
        noneLabel="Operating system color"
        onChange={(next) => answers.push(next)}
      />,
    );
    return answers;
  }

  it('answers upper-case palette colours, null for none, and the custom input in upper case', () => {
    const answers = renderChoice('#e5484d');
    expect(screen.getByRole('radio', { name: 'Red' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.click(screen.getByRole('radio', { name: 'Teal' }));
    fireEvent.click(screen.getByRole('radio', { name: 'Operating system color' }));
    fireEvent.change(document.querySelector('input[type="color"]')!, { target: { value: '#a1b2c3' } });
    expect(answers).toEqual(['#12A594', null, '#A1B2C3']);
  });

  it('shows a colour outside the palette as the custom choice, and starts the input at indigo without one', () => {
    renderChoice('#a1b2c3');
    expect(screen.getByRole('radio', { name: 'Custom color' }).getAttribute('aria-checked')).toBe('true');
    cleanup();
    renderChoice(null);
    expect((document.querySelector('input[type="color"]') as HTMLInputElement).value).toBe('#3e63dd');
    expect(screen.getByRole('radio', { name: 'Operating system color' }).getAttribute('aria-checked')).toBe('true');
  });
});

describe('what the hosts page lists', () => {
  const hosts = [host('web'), host('db'), host('orphan'), host('cache', { user: 'redis' })];
  const doc: HostsMeta = {
    hosts: {
      web: meta({ group: 'g1' }),
      db: meta({ group: 'g1', tags: ['prod'] }),
      orphan: meta({ group: 'deleted-group' }),
    },
    groups: [
      { id: 'g1', name: 'Backend', color: null },
      { id: 'g2', name: 'Empty', color: null },
    ],
    updatedAt: 1,
  };
  const aliases = (listing: { hosts: HostEntry[] }) => listing.hosts.map((entry) => entry.alias);

  it('lists a host of a deleted group at the top level and counts it in no group', () => {
    const listing = pageListing(hosts, doc, '', null);
    expect(listing.groups.map((group) => group.id)).toEqual(['g1', 'g2']);
    expect(aliases(listing)).toEqual(['orphan', 'cache']);
    expect(groupCounts(hosts, doc)).toEqual(
      new Map([
        ['g1', 2],
        ['g2', 0],
      ]),
    );
  });

  it('lists the group and, at the same time, its hosts for a query matching its name', () => {
    const listing = pageListing(hosts, doc, '  backEND ', null);
    expect(listing.groups.map((group) => group.name)).toEqual(['Backend']);
    expect(aliases(listing)).toEqual(['web', 'db']);
  });

  it('shows an open group without group cards, and all hosts once it no longer exists', () => {
    expect(pageListing(hosts, doc, '', 'g1')).toMatchObject({ groups: [], openGroup: { id: 'g1' } });
    expect(aliases(pageListing(hosts, doc, 'prod', 'g1'))).toEqual(['db']);
    const gone = pageListing(hosts, doc, '', 'deleted-group');
    expect(gone.openGroup).toBeNull();
    expect(aliases(gone)).toEqual(['orphan', 'cache']);
  });

  it('counts a query of blanks as none', () => {
    expect(pageListing(hosts, doc, '   ', null).searching).toBe(false);
  });
});

// Answers held until the test settles them, one per call.
function heldAnswers(command: string) {
  const held: { args: Record<string, unknown>; resolve: (doc: unknown) => void; reject: (reason: unknown) => void }[] =
    [];
  bridge.answer(command, (args) => new Promise((resolve, reject) => held.push({ args, resolve, reject })));
  return held;
}

const docOf = (hosts: Record<string, HostMeta>, groups: HostGroup[] = [], updatedAt = 1): HostsMeta => ({
  hosts,
  groups,
  updatedAt,
});

describe('host metadata store', () => {
  it('starts each change after the one before has ended and builds it on that answer', async () => {
    hostsMetaStore.set({ doc: docOf({ web: meta({ tags: ['old'] }) }), error: null });
    const held = heldAnswers('hosts_meta_set_host');
    const first = patchHostMeta('web', { os: 'debian' });
    const second = patchHostMeta('web', { color: '#E5484D' });
    await settle();
    expect(held).toHaveLength(1);
    expect(held[0].args).toEqual({ alias: 'web', meta: meta({ tags: ['old'], os: 'debian' }) });
    // The core's answer is the document the second change builds on.
    held[0].resolve(docOf({ web: meta({ tags: ['old'], os: 'debian', notes: 'from the core' }) }, [], 2));
    await first;
    await settle();
    expect(held).toHaveLength(2);
    expect(held[1].args).toEqual({
      alias: 'web',
      meta: meta({ tags: ['old'], os: 'debian', notes: 'from the core', color: '#e5484d' }),
    });
    held[1].resolve(docOf({}, [], 3));
    await second;
    expect(hostsMetaStore.get().doc?.updatedAt).toBe(3);
  });

  it('keeps the queue running and the document unchanged after a failure', async () => {
    const before = docOf({ web: meta({ os: 'debian' }) });
    hostsMetaStore.set({ doc: before, error: { phrase: { key: 'errors.fallback' }, detail: 'an old load failure' } });
    const held = heldAnswers('hosts_meta_set_host');
    const failing = setHostMeta('web', meta({ tags: Array.from({ length: 33 }, (_, i) => `t${i}`) }));
    const next = removeAfter('web');
    await settle();
    held[0].reject({ kind: 'invalidName', message: 'invalid name: tags: at most 32 per host' });
    await expect(failing).rejects.toMatchObject({ kind: 'invalidName' });
    expect(hostsMetaStore.get()).toEqual({
      doc: before,
      error: { phrase: { key: 'errors.fallback' }, detail: 'an old load failure' },
    });
    await settle();
    expect(held[1].args).toEqual({ alias: 'web', meta: null });
    held[1].resolve(docOf({}));
    await next;
    expect(hostsMetaStore.get()).toEqual({ doc: docOf({}), error: null });
  });

  // Clearing every field sends null, which removes the entry.
  function removeAfter(alias: string) {
    return patchHostMeta(alias, { os: null, color: null, tags: [], notes: '', group: null, terminalTheme: null });
  }

  it('renames: the new alias first, then null for the old, the second answer kept', async () => {
    const answers = [
      docOf({ old: meta({ os: 'arch' }), fresh: meta({ os: 'arch' }) }, [], 2),
      docOf({ fresh: meta({ os: 'arch' }) }, [], 3),
    ];
    bridge.answer('hosts_meta_set_host', () => answers.shift());
    await renameHostMeta('old', 'fresh', meta({ os: 'arch', color: '#AABBCC' }));
    expect(bridge.calls.map((call) => call.args)).toEqual([
      { alias: 'fresh', meta: meta({ os: 'arch', color: '#aabbcc' }) },
      { alias: 'old', meta: null },
    ]);
    expect(hostsMetaStore.get().doc?.updatedAt).toBe(3);
  });

  it('creates a group with an empty id and answers the one the core made', async () => {
    const existing: HostGroup = { id: 'g1', name: 'Backend', color: null };
    hostsMetaStore.set({ doc: docOf({}, [existing]), error: null });
    bridge.answer('hosts_meta_set_groups', (args) => {
      const sentGroups = args.groups as HostGroup[];
      return docOf(
        {},
        sentGroups.map((group) => (group.id === '' ? { ...group, id: 'made-by-core' } : group)),
      );
    });
    await expect(createGroup('  Databases ', '#46A758')).resolves.toEqual({
      id: 'made-by-core',
      name: 'Databases',
      color: '#46A758',
    });
    expect(bridge.calls[0].args.groups).toEqual([existing, { id: '', name: 'Databases', color: '#46A758' }]);
  });

  it('fails with "group was not created" when the answer holds no new id, leaving the document', async () => {
    const before = docOf({}, [{ id: 'g1', name: 'Backend', color: null }]);
    hostsMetaStore.set({ doc: before, error: null });
    bridge.answer('hosts_meta_set_groups', () => before);
    await expect(createGroup('Other', null)).rejects.toThrow('group was not created');
    expect(hostsMetaStore.get().doc).toBe(before);
  });

  it('updates and deletes a group in the current list', async () => {
    const groups: HostGroup[] = [
      { id: 'g1', name: 'Backend', color: null },
      { id: 'g2', name: 'Frontend', color: '#E5484D' },
    ];
    hostsMetaStore.set({ doc: docOf({}, groups), error: null });
    bridge.answer('hosts_meta_set_groups', (args) => docOf({}, args.groups as HostGroup[]));
    await updateGroup('g2', { name: ' Web ', color: null });
    await updateGroup('g1', { color: '#0090FF' });
    await deleteGroup('g2');
    expect(bridge.calls.map((call) => call.args.groups)).toEqual([
      [groups[0], { id: 'g2', name: 'Web', color: null }],
      [
        { id: 'g1', name: 'Backend', color: '#0090FF' },
        { id: 'g2', name: 'Web', color: null },
      ],
      [{ id: 'g1', name: 'Backend', color: '#0090FF' }],
    ]);
  });
});

describe('connections view', () => {
  it.each<[string, unknown, string]>([
    ['nothing stored', undefined, 'hosts'],
    ['the number 3', 3, 'hosts'],
    ['"wt" off Windows', 'wt', 'hosts'],
    ['the editor page, which has no entry', 'config', 'config'],
    ['a listed page', 'forwarding', 'forwarding'],
  ])('opens on %s', (_name, stored, page) => {
    expect(storedPage(stored)).toBe(page);
  });

  it('reads a stored page that is not JSON as the hosts page', () => {
    window.localStorage.setItem('connections.page', 'forwarding');
    startConnections([]);
    expect(connectionsStore.get().page).toBe('hosts');
    window.localStorage.setItem('connections.page', '"forwarding"');
    startConnections([]);
    expect(connectionsStore.get().page).toBe('forwarding');
  });

  it('counts only errors logged after the view was made, and shows 99+ above 99', () => {
    appendLog({ level: 'error', message: () => 'before' });
    appendLog({ level: 'info', message: () => 'before' });
    startConnections(pageState().log);
    const seen = connectionsStore.get().seenLogId;
    for (let i = 0; i < 120; i++) appendLog({ level: i % 2 ? 'warn' : 'error', message: () => `after ${i}` });
    const log: readonly LogEntry[] = pageState().log;
    expect(newErrorCount(log, seen)).toBe(60);
    expect([badgeText(99), badgeText(100), badgeText(120)]).toEqual(['99', '99+', '99+']);
  });

  it('keeps the hosts page made while another page shows, and stores the page as JSON', async () => {
    resetPageState({ hosts: { configPath: '~/.ssh/config', hosts: [host('web')], warnings: [] } as never });
    render(<ConnectionsView />);
    const search = screen.getByRole('searchbox', { name: 'Search hosts' });
    fireEvent.change(search, { target: { value: 'we' } });
    fireEvent.click(screen.getByRole('button', { name: /Port forwarding/ }));
    expect(window.localStorage.getItem('connections.page')).toBe('"forwarding"');
    expect(screen.getByText('In development: DSK-009')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /^Hosts/ }));
    expect((screen.getByRole('searchbox', { name: 'Search hosts' }) as HTMLInputElement).value).toBe('we');
  });
});

describe('hosts page', () => {
  beforeEach(() => giveListsRoom());
  const renderView = (hosts: HostEntry[], doc: HostsMeta | null) => {
    resetPageState({ hosts: { configPath: '~/.ssh/config', hosts, warnings: [] } as never });
    hostsMetaStore.set({ doc, error: null });
    return render(<ConnectionsView />);
  };

  it('shows a ProxyJump host as unsupported, its terminal button disabled and a double click inert', async () => {
    renderView([host('jumpy', { proxyJump: 'bastion' }), host('plain', { user: 'root', hostname: '10.0.0.5' })], null);
    const card = screen.getByRole('group', { name: 'jumpy, jumpy.example. Enter opens a terminal' });
    expect(within(card).getByText('ProxyJump is not supported yet')).toBeTruthy();
    expect((within(card).getByRole('button', { name: 'Open terminal' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.doubleClick(card);
    fireEvent.keyDown(card, { key: 'Enter' });
    await settle();
    expect(bridge.calls.some((call) => call.command === 'ssh_connect')).toBe(false);
    const plain = screen.getByRole('group', { name: /^plain, / });
    expect(within(plain).getByText('root@10.0.0.5').className).toContain('mono');
    fireEvent.keyDown(plain, { key: ' ' });
    await settle();
    expect(bridge.calls.filter((call) => call.command === 'ssh_connect').map((call) => call.args.alias)).toEqual([
      'plain',
    ]);
  });

  // Tab reaches the chosen layout only; the arrows choose the other and take the focus there,
  // round from either end, and the choice is kept.
  it('switches between cards and rows with the arrow keys on the layout toggle', () => {
    renderView([host('web')], null);
    const toggle = screen.getByRole('radiogroup', { name: 'Layout' });
    const radio = (name: string) => within(toggle).getByRole('radio', { name });
    expect([radio('Cards').tabIndex, radio('List').tabIndex]).toEqual([0, -1]);
    radio('Cards').focus();
    for (const [key, chosen] of [
      ['ArrowRight', 'List'],
      ['ArrowRight', 'Cards'],
      ['ArrowLeft', 'List'],
      ['ArrowUp', 'Cards'],
      ['ArrowDown', 'List'],
    ] as const) {
      fireEvent.keyDown(document.activeElement!, { key });
      expect(radio(chosen).getAttribute('aria-checked')).toBe('true');
      expect(document.activeElement).toBe(radio(chosen));
      expect(radio(chosen).tabIndex).toBe(0);
    }
    expect(window.localStorage.getItem(LAYOUT_STORAGE_KEY)).toBe(JSON.stringify('list'));
    expect(document.querySelector('.host-list')).not.toBeNull();
  });

  it("draws a failed host's reason in the language in force, not the one it failed in", async () => {
    bridge.answer('ssh_connect', () => {
      throw { kind: 'authFailed', message: 'no methods left' };
    });
    renderView([host('db')], null);
    const card = screen.getByRole('group', { name: /^db, / });
    fireEvent.doubleClick(card);
    await settle();
    const line = () => card.querySelector('.host-state-line')!.textContent;
    expect(line()).toBe('The server accepted none of the keys and passwords.');
    // The core's own message is English: beside the reason in English only (the log keeps it).
    expect(within(card).getByText('no methods left')).toBeTruthy();
    act(() => setLanguage('ru'));
    expect(line()).toBe('Сервер не принял ни один ключ и ни один пароль.');
    expect(within(card).queryByText('no methods left')).toBeNull();
    act(() => setLanguage('en'));
    expect(line()).toBe('The server accepted none of the keys and passwords.');
    expect(within(card).getByText('no methods left')).toBeTruthy();
  });

  it('lists the hosts of a file too large to edit here and says so, in the language in force', () => {
    const tooLarge = {
      kind: 'other',
      message: '/home/u/.ssh/config is larger than 1024 KiB',
      cause: 'fileTooLarge',
      sizeLimit: 1048576,
    };
    const unread = { kind: 'other', message: '/home/u/.ssh/config holds a NUL character', cause: 'textHasNul' };
    const notice = () => document.querySelector('.config-too-large')?.textContent ?? null;
    const show = (configError: object | null, editError: object | null, hosts: HostEntry[]) => {
      cleanup();
      resetPageState({ hosts: { configPath: '~/.ssh/config', hosts, warnings: [], configError, editError } as never });
      return render(<ConnectionsView />);
    };

    show(null, tooLarge, [host('web'), host('db')]);
    expect(notice()).toBe(
      'The file is larger than 1024 KiB. Its hosts are listed and connect as usual, but ~/.ssh/config is too large to edit here: change it in a text editor.',
    );
    expect(screen.getByRole('group', { name: /^web, / })).toBeTruthy();
    expect(screen.getByRole('group', { name: /^db, / })).toBeTruthy();
    act(() => setLanguage('ru'));
    expect(notice()).toBe(
      'Файл больше 1024 КиБ. Хосты из него показаны и подключаются как обычно, но ~/.ssh/config слишком велик, чтобы править его здесь: меняйте его в текстовом редакторе.',
    );

    // A file the editor takes, and one not read at all, say nothing of the kind.
    show(null, null, [host('web')]);
    expect(notice()).toBeNull();
    show(unread, null, []);
    expect(notice()).toBeNull();
    expect(screen.getByText('Хосты не прочитаны')).toBeTruthy();
  });

  it('names every line ssh refuses, once, in the language in force, and no port it could not read', () => {
    const refusedLines = [
      { line: 3, keyword: 'Port', reason: 'badValue' },
      { line: 4, keyword: 'User', reason: 'noValue' },
      { line: 5, keyword: 'Bogus', reason: 'unknownKeyword' },
      { line: 6, keyword: 'Port', reason: 'badValue' },
      { line: 7, keyword: 'Compression', reason: 'badValue' },
      { line: 8, keyword: 'IdentityFile', reason: 'noValue' },
      { line: 9, keyword: 'StrictHostKeyChecking', reason: 'badValue' },
      { line: 10, keyword: 'Ciphers', reason: 'noValue' },
      { line: 11, keyword: 'ConnectTimeout', reason: 'badValue' },
      { line: 12, keyword: 'ServerAliveInterval', reason: 'badValue' },
    ];
    // The reader's own warnings stop at two kinds of line; the same lines are not named twice.
    const problems = [
      { kind: 'invalidName', message: 'm3', cause: 'badPort', path: '/home/u/.ssh/config', line: 3, value: 'eighty' },
      {
        kind: 'invalidName',
        message: 'm4',
        cause: 'missingValue',
        path: '/home/u/.ssh/config',
        line: 4,
        keyword: 'user',
      },
      { kind: 'other', message: 'm20', cause: 'matchSkipped', path: '/home/u/.ssh/config', line: 20 },
    ];
    resetPageState({
      hosts: {
        configPath: '~/.ssh/config',
        hosts: [host('web', { user: 'deploy', hostname: 'web', port: 0 })],
        warnings: ['m3', 'm4', 'm20'],
        problems,
        refusedLines,
        refusedLineCount: 10,
        configError: null,
        editError: null,
      } as never,
    });
    hostsMetaStore.set({ doc: null, error: null });
    render(<ConnectionsView />);
    const box = () => document.querySelector<HTMLElement>('.warning-box')!;
    const items = () => [...box().querySelectorAll('li')].map((item) => item.textContent);
    expect(box().textContent).toContain('ssh refuses 10 lines of ~/.ssh/config');
    expect(items()).toHaveLength(11);
    expect(items()).toContain('Line 12 · ServerAliveInterval: ssh does not take this value');
    expect(items().filter((text) => text?.includes('line 3') || text?.includes('Line 3 '))).toHaveLength(1);
    expect(within(screen.getByRole('group', { name: /^web, / })).getByText('deploy@web')).toBeTruthy();
    act(() => setLanguage('ru'));
    expect(box().textContent).toContain('ssh не принимает 10 строк в ~/.ssh/config');
    expect(items()).toHaveLength(11);
    act(() => setLanguage('en'));
  });

  // ssh refuses `Host ""`, and the reader still lists the empty alias: the page names the line and
  // draws no card without a name.
  it('draws no card for the empty alias of a refused Host line', async () => {
    resetPageState();
    hostsMetaStore.set({ doc: null, error: null });
    bridge.answer('ssh_hosts', () => ({
      configPath: '~/.ssh/config',
      hosts: [host('', { hostname: '' }), host('web')],
      warnings: [],
      problems: [],
      refusedLines: [{ line: 1, keyword: 'Host', reason: 'noValue' }],
      refusedLineCount: 1,
      configError: null,
      editError: null,
    }));
    render(<ConnectionsView />);
    await act(() => loadHosts());
    expect([...document.querySelectorAll<HTMLElement>('[data-alias]')].map((card) => card.dataset.alias)).toEqual([
      'web',
    ]);
    expect(document.querySelector('.hosts-section .section-count')?.textContent).toBe('1');
    expect(document.querySelector('.warning-box')?.textContent).toContain('ssh refuses 1 line of ~/.ssh/config');
  });

  it('says all hosts are sorted into groups, and lists tags instead of the address', () => {
    renderView(
      [host('db')],
      docOf({ db: meta({ group: 'g1', tags: ['db', 'prod'] }) }, [{ id: 'g1', name: 'Backend', color: null }]),
    );
    expect(screen.getByText('All hosts are sorted into groups.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Group Backend' }));
    expect(screen.getByText('db, prod').className).not.toContain('mono');
    expect(screen.getByRole('navigation', { name: 'Group path' })).toBeTruthy();
  });

  it.each<[number, number, number]>([
    [0, 16, 1],
    [521, 16, 1],
    [522, 16, 2],
    [1053, 16, 3],
    [1054, 16, 4],
    [1054, 20, 3],
  ])('lays %d px of cards at a %d px rem in %d columns, as the grid does', (width, rem, columns) => {
    expect(gridColumns(width, rem)).toBe(columns);
  });

  it('shows the empty state without hosts and groups, and keeps the layout choice', () => {
    window.localStorage.setItem('connections.hostsView', '"list"');
    const { unmount } = renderView([], docOf({}));
    expect(screen.getByText('No hosts in ~/.ssh/config yet')).toBeTruthy();
    expect(screen.getByRole('radio', { name: 'List' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.click(screen.getByRole('radio', { name: 'Cards' }));
    expect(window.localStorage.getItem('connections.hostsView')).toBe('"grid"');
    unmount();
  });

  it('refuses a group name taken in another case after the first submit, then creates the group', async () => {
    const groups: HostGroup[] = [{ id: 'g1', name: 'Backend', color: null }];
    renderView([host('web')], docOf({}, groups));
    bridge.answer('hosts_meta_set_groups', (args) =>
      docOf(
        {},
        (args.groups as HostGroup[]).map((group) => (group.id === '' ? { ...group, id: 'g2' } : group)),
      ),
    );
    bridge.answer('hosts_meta_set_host', (args) =>
      docOf({ web: args.meta as HostMeta }, [...groups, { id: 'g2', name: 'Web', color: null }]),
    );
    stubResizeObserver();
    fireEvent.keyDown(screen.getByRole('button', { name: 'Other ways to add' }), { key: 'Enter' });
    fireEvent.click(await screen.findByRole('menuitem', { name: 'New group' }));
    const dialog = await screen.findByRole('dialog');
    const name = within(dialog).getByRole('textbox');
    expect((name as HTMLInputElement).value).toBe('New group');
    fireEvent.change(name, { target: { value: 'BACKEND' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Create' }));
    expect(within(dialog).getByText('A group with this name already exists.')).toBeTruthy();
    fireEvent.change(name, { target: { value: 'g'.repeat(65) } });
    expect(within(dialog).getByText('A group name can be at most 64 characters long.')).toBeTruthy();
    fireEvent.change(name, { target: { value: 'Web\tservers' } });
    expect(within(dialog).getByText('A group name cannot contain control characters such as a tab.')).toBeTruthy();
    fireEvent.change(name, { target: { value: 'Web' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Create' }));
    await settle();
    expect(bridge.calls.filter((call) => call.command === 'hosts_meta_set_groups')).toHaveLength(1);
    expect(currentNotices().map((notice) => notice.text)).toEqual(['Group “Web” created']);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('opens the menu of the host whose button is pressed, and gives that button the focus back', async () => {
    renderView([host('web'), { ...host('jump'), proxyJump: 'bastion' }], docOf({}));
    const more = screen.getByRole('button', { name: 'More actions for jump' });
    fireEvent.pointerDown(more, { button: 0 });
    const menu = await screen.findByRole('menu');
    expect(menu.getAttribute('aria-labelledby')).toBeTruthy();
    expect(document.getElementById(menu.getAttribute('aria-labelledby')!)!.getAttribute('aria-label')).toBe(
      'More actions for jump',
    );
    expect(more.getAttribute('aria-expanded')).toBe('true');
    expect(within(menu).getByRole('menuitem', { name: 'SFTP' }).getAttribute('aria-disabled')).toBe('true');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    // The focus goes back once the menu has gone, on the next turn.
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(screen.queryByRole('menu')).toBeNull();
    expect(more.getAttribute('aria-expanded')).toBe('false');
    expect(document.activeElement).toBe(more);

    const web = screen.getByRole('button', { name: 'More actions for web' });
    fireEvent.keyDown(web, { key: 'Enter' });
    const again = await screen.findByRole('menu');
    expect(within(again).getByRole('menuitem', { name: 'SFTP' }).getAttribute('aria-disabled')).toBeNull();
  });

  it('gives the focus back to the card’s menu button when a dialog chosen from its menu closes', async () => {
    stubResizeObserver();
    renderView([host('web')], docOf({}));
    const more = screen.getByRole('button', { name: 'More actions for web' });
    more.focus();
    fireEvent.keyDown(more, { key: 'Enter' });
    const item = await screen.findByRole('menuitem', { name: 'OS and color…' });
    item.focus();
    fireEvent.click(item);
    const dialog = await screen.findByRole('dialog');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(more);
  });

  it('opens a host in the files view from its menu, and disables the item for a proxy host', async () => {
    renderView([host('web'), { ...host('jump'), proxyJump: 'bastion' }], docOf({}));
    bridge.answer('ssh_connect', () => ({ sessionId: 0, created: true }));
    fireEvent.contextMenu(screen.getAllByText('jump')[0]);
    expect((await screen.findByRole('menuitem', { name: 'SFTP' })).getAttribute('aria-disabled')).toBe('true');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    fireEvent.contextMenu(screen.getAllByText('web')[0]);
    fireEvent.click(await screen.findByRole('menuitem', { name: 'SFTP' }));
    await settle();
    expect(pageState()).toMatchObject({
      view: 'sftp',
      panes: [{ kind: 'local' }, { kind: 'sftp', alias: 'web', sessionId: 0 }],
    });
  });
});

describe('hosts page scrolled deep', () => {
  const many = Array.from({ length: 600 }, (_, index) => host(`h${String(index).padStart(3, '0')}`));
  const LIST_START = 100;
  const ROW = 38;
  const CARD_ROW = 80;
  let scroller: HTMLElement;

  beforeEach(() => {
    giveListsRoom(600, 1000);
    vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockReturnValue(100_000);
    // jsdom lays nothing out: the list starts 100 pixels into the scroller and moves up as it
    // scrolls; scrolling moves the offset and tells the listeners, as a browser does.
    const sizeOf = (element: HTMLElement) =>
      element.dataset.index === undefined
        ? 0
        : element.classList.contains('host-row')
          ? ROW
          : element.classList.contains('host-grid-row')
            ? CARD_ROW
            : 0;
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return sizeOf(this);
    });
    const rect = HTMLElement.prototype.getBoundingClientRect;
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      if (this.classList.contains('virtual-start')) {
        const top = LIST_START - (this.closest('.connections-page')?.scrollTop ?? 0);
        return DOMRect.fromRect({ x: 0, y: top, width: 1000, height: 0 });
      }
      // A drawn row stands where its index puts it.
      const size = sizeOf(this);
      if (size > 0) {
        const top =
          LIST_START + Number(this.dataset.index) * size - (this.closest('.connections-page')?.scrollTop ?? 0);
        return DOMRect.fromRect({ x: 0, y: top, width: 1000, height: size });
      }
      return rect.call(this);
    });
    Element.prototype.scrollTo = function scrollTo(this: Element, options?: ScrollToOptions | number) {
      if (typeof options === 'object' && options.top !== undefined) this.scrollTop = options.top;
      this.dispatchEvent(new Event('scroll'));
    } as Element['scrollTo'];
    resetPageState({ hosts: { configPath: '~/.ssh/config', hosts: many, warnings: [] } as never });
    hostsMetaStore.set({ doc: null, error: null });
  });

  const scrollTo = async (top: number) => {
    await act(async () => scroller.scrollTo({ top }));
    await settle();
  };

  it.each([
    ['cards', 'List', 'grid', 'list'],
    ['rows', 'Cards', 'list', 'grid'],
  ] as const)('keeps the host at the top in view when switching from %s', async (_name, label, from, to) => {
    window.localStorage.setItem(LAYOUT_STORAGE_KEY, JSON.stringify(from));
    render(<ConnectionsView />);
    await settle();
    scroller = document.querySelector<HTMLElement>('.connections-page')!;
    await scrollTo(LIST_START + 5000);
    const columns = (layout: string) => (layout === 'grid' ? gridColumns(1000, 16) : 1);
    const size = (layout: string) => (layout === 'grid' ? CARD_ROW : ROW);
    const first = Math.floor(5000 / size(from)) * columns(from);
    expect(document.querySelector(`[data-alias="${many[first].alias}"]`)).not.toBeNull();
    fireEvent.click(screen.getByRole('radio', { name: label }));
    await vi.waitFor(() => expect(scroller.scrollTop).toBe(LIST_START + Math.floor(first / columns(to)) * size(to)));
    expect(document.querySelector(`[data-alias="${many[first].alias}"]`)).not.toBeNull();
  });

  it('brings a card scrolled away into view on Enter, and opens nothing out of sight', async () => {
    bridge.answer('ssh_connect', () => ({ sessionId: 0, created: true }));
    render(<ConnectionsView />);
    await settle();
    scroller = document.querySelector<HTMLElement>('.connections-page')!;
    const card = screen.getByRole('group', { name: /^h000, / });
    const more = within(card).getByRole('button', { name: 'More actions for h000' });
    const open = within(card).getByRole('button', { name: 'Open terminal' });
    const edit = within(card).getByRole('button', { name: 'Edit' });
    // The focus stays on the card's control while the wheel takes the card out of sight.
    more.focus();
    const away = DOMRect.fromRect({ x: 0, y: -400, width: 100, height: 70 });
    const inView = vi.fn();
    for (const element of [card, more, open, edit]) {
      vi.spyOn(element, 'getBoundingClientRect').mockReturnValue(away);
      element.scrollIntoView = inView;
    }
    for (const [element, key] of [
      [more, 'Enter'],
      [more, 'ArrowDown'],
      [card, 'Enter'],
      [card, ' '],
    ] as const) {
      fireEvent.keyDown(element, { key });
      await settle();
    }
    // A key's click (no pointer) on a button scrolled away.
    for (const button of [open, edit]) fireEvent.click(button, { detail: 0 });
    await settle();
    expect(inView).toHaveBeenCalledTimes(6);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.calls.some((call) => call.command === 'ssh_connect')).toBe(false);
    // Back in sight, the same keys act.
    for (const element of [card, more, open, edit]) vi.mocked(element.getBoundingClientRect).mockRestore();
    fireEvent.keyDown(more, { key: 'Enter' });
    expect(await screen.findByRole('menu')).toBeTruthy();
  });
});
