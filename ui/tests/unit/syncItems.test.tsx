// What is synced, against a fake core: the list and its controls by status, the conflict and
// missing-file dialogs, the banner's call for a decision, the settings hint, the key cards' sync
// row and the sidebar's account button.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { Tooltip } from 'radix-ui';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { accountStore, initialAccount } from '../../src/account/store';
import { setPreference as setLanguage } from '../../src/i18n/locale';
import { currentNotices, dismissNotice } from '../../src/lib/notices';
import { applySyncStatus, syncStore } from '../../src/sync/store';
import type { AccountView, ConflictView, SyncItem, SyncStatus } from '../../src/lib/types';
import { pageState } from './pageState';
import { SettingsView } from '../../src/settings/SettingsView';
import { AccountButton, SUMMARY_REFRESH_MS } from '../../src/sync/AccountButton';
import { KeySyncRow } from '../../src/sync/SyncItems';
import { SyncSection } from '../../src/sync/SyncSection';
import { installHost, removeBridges, type FakeBridge } from './fakeBridge';
import { item, resetSyncViews, status } from './syncFixtures';

let bridge: FakeBridge;

const settle = () => act(async () => {});
const button = (name: string | RegExp) => screen.getByRole('button', { name });
const disabled = (element: HTMLElement) => (element as HTMLButtonElement).disabled;
const noticeTexts = () => currentNotices().map((notice) => notice.text);
const sent = (command: string) => bridge.calls.filter((call) => call.command === command).map((call) => call.args);

function rejectWith(command: string, message: string) {
  bridge.answer(command, () => {
    throw { kind: 'network', message };
  });
}

// An answer the test releases by hand.
function hold<T>(command: string): { release: (value: T) => void; fail: (rejection: unknown) => void } {
  let release!: (value: T) => void;
  let fail!: (rejection: unknown) => void;
  bridge.answer(command, () => new Promise<T>((resolve, reject) => ((release = resolve), (fail = reject))));
  return { release: (value) => act(() => release(value)), fail: (rejection) => act(() => fail(rejection)) };
}

function showSection(view: SyncStatus) {
  act(() => applySyncStatus(view));
  return render(<SyncSection />);
}

const list = () => screen.getByRole('list', { name: 'Synced items' });
const controlsIn = (element: HTMLElement) => [...element.querySelectorAll<HTMLElement>('button, select')];
const row = (id: string) => document.querySelector<HTMLElement>(`[data-item="${id}"]`)!;

beforeEach(() => {
  resetSyncViews();
  accountStore.set(initialAccount());
  bridge = installHost()
    .answer('sync_devices', () => [])
    .answer('sync_state', () => syncStore.get().view);
});
afterEach(() => {
  cleanup();
  removeBridges();
  vi.useRealTimers();
  for (const notice of currentNotices()) dismissNotice(notice.id);
});

describe('item list', () => {
  it('says why it is empty: before the first sync, nothing waiting, or nothing of the kind', () => {
    showSection(status());
    expect(screen.getByText('The list appears after the first sync.')).toBeTruthy();
    cleanup();
    showSection(status({ items: [item('cfg', { kind: 'sshConfig', name: 'config' })] }));
    fireEvent.click(screen.getByRole('radio', { name: 'Needs a decision' }));
    expect(screen.getByText('All resolved — nothing is waiting for you.')).toBeTruthy();
    fireEvent.click(screen.getByRole('radio', { name: 'Keys' }));
    expect(screen.getByText('Nothing found')).toBeTruthy();
  });

  it('counts every item, shows the waiting ones first, and puts one control on each row by status', () => {
    const items: SyncItem[] = [
      item('synced', { name: 'id_rsa', updatedAt: Date.now() - 120_000, deviceName: 'laptop' }),
      item('elsewhere', { kind: 'knownHosts', name: 'known_hosts', status: 'deletedElsewhere' }),
      item('gone', { name: 'id_old', status: 'missingLocal' }),
      item('new', { name: 'id_new', status: 'ask', policy: 'ask' }),
      item('both', { kind: 'sshConfig', name: 'config', status: 'conflict' }),
    ];
    showSection(status({ items }));
    expect(screen.getByRole('heading', { name: 'What is synced 5' })).toBeTruthy();
    expect(screen.getByRole('radio', { name: 'Needs a decision · 3' })).toBeTruthy();
    expect(
      within(list())
        .getAllByRole('listitem')
        .map((entry) => entry.dataset.item),
    ).toEqual(['both', 'new', 'gone', 'synced', 'elsewhere']);
    const controls = (id: string) => controlsIn(row(id)).map((control) => control.textContent);
    expect(controls('both')).toEqual(['Resolve']);
    expect(controls('gone')).toEqual(['What to do?']);
    expect(controls('new')).toEqual(['Sync', 'This PC only']);
    expect(controls('elsewhere')).toEqual([]);
    const select = within(row('synced')).getByRole('combobox', { name: 'Sync policy for id_rsa' });
    expect(select.title).toBe('Send to the encrypted vault and receive from other devices.');
    expect(within(row('synced')).getByText('SSH key · 2 min ago · laptop')).toBeTruthy();
    expect(within(row('synced')).getByText('~/.ssh/id_rsa').title).toBe('~/.ssh/id_rsa');
    expect(within(row('both')).getByText('Conflict').title).toBe(
      'Changed both here and on another device — choose a version.',
    );
  });

  it('disables every control while the vault is locked', () => {
    showSection(
      status({
        status: 'locked',
        items: [
          item('a', { status: 'conflict' }),
          item('b', { status: 'ask' }),
          item('c', { status: 'missingLocal' }),
          item('d'),
        ],
      }),
    );
    const controls = controlsIn(list());
    expect(controls).toHaveLength(5);
    expect(controls.every(disabled)).toBe(true);
  });

  it('sends a policy, holds the control until the answer, and turns a failure into a notice', async () => {
    const answer = hold<SyncStatus>('sync_set_policy');
    showSection(
      status({ items: [item('k', { name: 'id_work' }), item('q', { name: 'id_new', status: 'ask', policy: 'ask' })] }),
    );
    const select = screen.getByRole('combobox', { name: 'Sync policy for id_work' });
    fireEvent.change(select, { target: { value: 'thisPcOnly' } });
    expect(sent('sync_set_policy')).toEqual([{ kind: 'sshKey', name: 'id_work', policy: 'thisPcOnly' }]);
    expect(disabled(select)).toBe(true);
    answer.release(status({ items: [item('k', { name: 'id_work', status: 'thisPcOnly', policy: 'thisPcOnly' })] }));
    await settle();
    expect(row('k').querySelector('.sync-badge')?.textContent).toBe('This PC only');
    expect(disabled(screen.getByRole('combobox', { name: 'Sync policy for id_work' }))).toBe(false);

    act(() => applySyncStatus(status({ items: [item('q', { name: 'id_new', status: 'ask', policy: 'ask' })] })));
    rejectWith('sync_set_policy', 'connection refused');
    fireEvent.click(within(row('q')).getByRole('button', { name: 'Sync' }));
    await settle();
    expect(currentNotices().map((notice) => [notice.tone, notice.detail])).toEqual([['error', 'connection refused']]);
    expect(sent('sync_state').length).toBeGreaterThan(0);
    expect(disabled(within(row('q')).getByRole('button', { name: 'Sync' }))).toBe(false);
  });

  it('offers a non-key item that asks all three policies', () => {
    showSection(status({ items: [item('kh', { kind: 'knownHosts', name: 'known_hosts', policy: 'ask' })] }));
    const options = within(screen.getByRole('combobox', { name: 'Sync policy for known_hosts' })).getAllByRole(
      'option',
    );
    expect(options.map((option) => option.textContent)).toEqual(['Sync', 'This PC only', 'Ask']);
  });
});

// Host keys ssh reads on this computer that stay here: the known_hosts row says how many,
// shows the first of them with why each stays, and counts the rest, in either language.
describe('known_hosts lines kept here', () => {
  const tunnel = 'tunnel ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPZmKPE/LYvxVkW+Qbh7+uIXcltPpobl4e0iyf7Zjo6U';
  const kept = item('kh', {
    kind: 'knownHosts',
    name: 'known_hosts',
    keptCount: 4,
    keptLines: [
      { text: tunnel, reason: 'configWord' },
      { text: "web ssh-ed25519 AAAA Bob's laptop", reason: 'quote' },
      { text: 'lat\uFFFDn ssh-ed25519 AAAA', reason: 'notText' },
    ],
  });
  const cases = [
    {
      language: 'en',
      summary: '4 host keys stay on this computer',
      reasons: [
        "ssh's config reader could take its first word for a setting, so on another computer the line could act as configuration",
        "it holds a quote mark, at which ssh's config reader would stop were a config to include the file",
        'it is not plain text, so the vault cannot hold it',
      ],
      more: '…and 1 more',
    },
    {
      language: 'ru',
      summary: '4 ключа узлов остаются на этом компьютере',
      reasons: [
        'ssh при чтении конфигурации может принять её первое слово за параметр, поэтому на другом компьютере строка могла бы сработать как настройка',
        'в ней есть кавычка, на которой ssh остановится при чтении конфигурации, если та включит этот файл',
        'это не обычный текст, и хранилище не может его хранить',
      ],
      more: '…и ещё 1',
    },
  ] as const;
  afterEach(() => setLanguage('en'));

  it.each(cases)('names them in $language', ({ language, summary, reasons, more }) => {
    act(() => setLanguage(language));
    showSection(status({ items: [kept, item('other', { name: 'id_rsa' })] }));
    const shown = row('kh').querySelector<HTMLElement>('.sync-kept-lines')!;
    expect(shown.querySelector('summary')?.textContent).toBe(summary);
    expect([...shown.querySelectorAll('li')].map((line) => [...line.children].map((part) => part.textContent))).toEqual(
      [
        [tunnel, reasons[0]],
        ["web ssh-ed25519 AAAA Bob's laptop", reasons[1]],
        ['lat\uFFFDn ssh-ed25519 AAAA', reasons[2]],
      ],
    );
    expect(shown.lastElementChild?.textContent).toBe(more);
    expect(row('other').querySelector('.sync-kept-lines')).toBeNull();
  });

  it('shows no more-line when every kept line is listed, and nothing without any', () => {
    showSection(status({ items: [{ ...kept, keptCount: 3 }] }));
    expect(row('kh').querySelector('.sync-kept-lines')?.lastElementChild?.tagName).toBe('UL');
    cleanup();
    showSection(status({ items: [{ ...kept, keptCount: 0, keptLines: [] }] }));
    expect(row('kh').querySelector('.sync-kept-lines')).toBeNull();
  });
});

describe('conflict dialog', () => {
  const LOCAL = 'Host web\n  Port 22\n';
  const REMOTE = 'Host web\n  Port 2222\n';

  function conflictView(change: Partial<ConflictView> = {}): ConflictView {
    return {
      itemId: 'cfg',
      kind: 'sshConfig',
      name: 'config',
      local: LOCAL,
      remote: REMOTE,
      base: null,
      revision: 5,
      ...change,
    };
  }

  function openConflict(
    entry: SyncItem = item('cfg', { kind: 'sshConfig', name: 'config', status: 'conflict', deviceName: 'laptop' }),
  ) {
    showSection(status({ items: [entry] }));
    fireEvent.click(within(row(entry.id)).getByRole('button', { name: 'Resolve' }));
    return screen.getByRole('dialog');
  }

  const choiceButtons = ["Keep this PC's version", 'Take from the vault'];

  it('decrypts on open and, when that fails, leaves only Later useful', async () => {
    const answer = hold<ConflictView>('sync_conflict');
    const dialog = openConflict();
    expect(sent('sync_conflict')).toEqual([{ itemId: 'cfg' }]);
    expect(within(dialog).getByText('Decrypting both versions…')).toBeTruthy();
    answer.fail({ kind: 'vaultLocked', message: 'the sync vault is locked' });
    await settle();
    expect(within(dialog).getByRole('alert').textContent).toContain('the sync vault is locked');
    for (const name of choiceButtons) expect(disabled(within(dialog).getByRole('button', { name }))).toBe(true);
    expect(within(dialog).queryByRole('radiogroup', { name: 'View' })).toBeNull();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Later' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('compares side by side, naming the device, with the differing sides told to screen readers', async () => {
    bridge.answer('sync_conflict', () => conflictView());
    const dialog = openConflict();
    await settle();
    expect(dialog.textContent).toContain(
      'The file was changed both on this computer and on “laptop”. Choose which version to keep, or merge them by hand.',
    );
    expect(within(dialog).getByText('Lines that differ: here 1, in the vault 1')).toBeTruthy();
    const table = within(dialog).getByRole('table');
    expect(
      within(table)
        .getAllByRole('columnheader')
        .map((cell) => cell.textContent),
    ).toEqual(['This computer', 'Vault · laptop']);
    const changed = within(table).getAllByRole('row')[2];
    expect(
      within(changed)
        .getAllByRole('cell')
        .map((cell) => cell.textContent),
    ).toEqual(['2', 'only here:   Port 22', '2', 'only in the vault:   Port 2222']);
  });

  it('shows the incoming lines that would run programs here, and only when there are some', async () => {
    const warning =
      'The vault version makes ssh run programs on this computer, so it was not applied by itself. Take it only if you wrote these lines:';
    bridge.answer('sync_conflict', () =>
      conflictView({
        remote: REMOTE + '  ProxyCommand nc %h %p\n',
        commands: ['ProxyCommand nc %h %p', 'LocalCommand id'],
      }),
    );
    const dialog = openConflict();
    await settle();
    expect(within(dialog).getByText(warning)).toBeTruthy();
    expect(dialog.querySelector('[data-commands] pre')?.textContent).toBe('ProxyCommand nc %h %p\nLocalCommand id');
    expect(disabled(within(dialog).getByRole('button', { name: 'Take from the vault' }))).toBe(false);
    for (const commands of [[], undefined]) {
      cleanup();
      bridge.answer('sync_conflict', () => conflictView({ commands }));
      const plain = openConflict();
      await settle();
      expect(within(plain).queryByText(warning)).toBeNull();
    }
  });

  it('names the version it showed, and when the vault has a newer one shows that instead of taking any', async () => {
    const newer = REMOTE + '  ProxyCommand nc %h %p\n';
    const views = [conflictView(), conflictView({ revision: 6, remote: newer, commands: ['ProxyCommand nc %h %p'] })];
    bridge.answer('sync_conflict', () => views.shift());
    bridge.answer('sync_resolve', () => {
      throw { kind: 'syncConflict', message: 'config was changed on another device' };
    });
    const dialog = openConflict();
    await settle();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Take from the vault' }));
    await settle();
    expect(sent('sync_resolve')).toEqual([{ itemId: 'cfg', choice: 'remote', revision: 5 }]);
    expect(within(dialog).getByRole('alert').textContent).toContain('config was changed on another device');
    expect(sent('sync_conflict')).toHaveLength(2);
    expect(dialog.querySelector('[data-commands] pre')?.textContent).toBe('ProxyCommand nc %h %p');
    bridge.answer('sync_resolve', () => status({ items: [item('cfg', { kind: 'sshConfig', name: 'config' })] }));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Take from the vault' }));
    await settle();
    expect(sent('sync_resolve').at(-1)).toEqual({ itemId: 'cfg', choice: 'remote', revision: 6 });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    {
      reason: 'readAsConfig',
      block: '[data-read-as-config] pre',
      lines: ['~/.ssh/config: Include *.conf', '~/.ssh/notes'],
      why: 'ssh on this computer reads this file as configuration — through these lines, or because it was a synced config file — so the vault version was not applied by itself. Take it only if you expected that:',
    },
    {
      reason: 'unreadConfig',
      block: '[data-unread-config] pre',
      lines: ['~/.ssh/private.conf: Permission denied', '~/.ssh/pipe.conf: not a regular file'],
      why: 'ssh on this computer reads configuration files that could not be read here, so it is unknown whether ssh would read this file as configuration too. The vault version was not applied by itself. Take it only if you know what these files hold:',
    },
  ])('shows why the vault version waits ($reason), and only when it does', async ({ reason, block, lines, why }) => {
    bridge.answer('sync_conflict', () => conflictView({ kind: 'sshKey', name: 'notes', [reason]: lines }));
    const dialog = openConflict(item('cfg', { name: 'notes', status: 'conflict' }));
    await settle();
    expect(within(dialog).getByText(why)).toBeTruthy();
    expect(dialog.querySelector(block)?.textContent).toBe(lines.join('\n'));
    cleanup();
    bridge.answer('sync_conflict', () => conflictView({ [reason]: [] }));
    const plain = openConflict();
    await settle();
    expect(within(plain).queryByText(why)).toBeNull();
  });

  it('keeps Save merge off while any marker remains, then saves the edited text', async () => {
    bridge.answer('sync_conflict', () => conflictView({ base: 'Host web\n' }));
    bridge.answer('sync_resolve', () => status({ items: [item('cfg', { kind: 'sshConfig', name: 'config' })] }));
    const dialog = openConflict();
    await settle();
    fireEvent.click(within(dialog).getByRole('radio', { name: 'Merge by hand' }));
    const text = within(dialog).getByLabelText('Merged text') as HTMLTextAreaElement;
    expect(text.value).toBe('Host web\n<<<<<<< this computer\n  Port 22\n=======\n  Port 2222\n>>>>>>> other device\n');
    const save = within(dialog).getByRole('button', { name: 'Save merge' });
    expect(disabled(save)).toBe(true);
    expect(within(dialog).getByText(/^Remove the “<<<<<<<”/)).toBeTruthy();
    // Only the middle marker left still counts.
    fireEvent.change(text, { target: { value: 'Host web\n  Port 2222\n=======\n' } });
    expect(disabled(save)).toBe(true);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Start from the common version' }));
    expect(text.value).toBe('Host web\n');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Draft with markers' }));
    expect(text.value).toContain('=======');
    fireEvent.change(text, { target: { value: 'Host web\n  Port 2200\n<<<<<<<\n' } });
    expect(within(dialog).queryByText(/^Remove the “<<<<<<<”/)).toBeNull();
    fireEvent.click(save);
    await settle();
    expect(sent('sync_resolve')).toEqual([
      { itemId: 'cfg', choice: 'merged', revision: 5, text: 'Host web\n  Port 2200\n<<<<<<<\n' },
    ]);
    expect(noticeTexts()).toContain('~/.ssh/config: merge saved');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('offers a key neither the merge view nor Save merge, and without a base no common start', async () => {
    bridge.answer('sync_conflict', () => conflictView({ kind: 'sshKey', name: 'id_work', itemId: 'key' }));
    const dialog = openConflict(item('key', { name: 'id_work', status: 'conflict' }));
    await settle();
    expect(dialog.textContent).toContain(
      'The file was changed both on this computer and on another device. Choose which version to keep. A backup',
    );
    expect(within(dialog).queryByRole('radiogroup', { name: 'View' })).toBeNull();
    expect(within(dialog).queryByRole('button', { name: 'Save merge' })).toBeNull();
    expect(within(dialog).getByRole('table')).toBeTruthy();
    cleanup();
    bridge.answer('sync_conflict', () => conflictView());
    const config = openConflict();
    await settle();
    fireEvent.click(within(config).getByRole('radio', { name: 'Merge by hand' }));
    expect(within(config).queryByRole('button', { name: 'Start from the common version' })).toBeNull();
  });

  // ssh reads whatever an Include line names as configuration: a vault version that includes a
  // private key would stop every ssh command here, so the dialog names the keys before either
  // choice is made, in the user's language.
  it.each([
    {
      language: 'en' as const,
      warning:
        'The vault version includes these private keys in the ssh configuration. If you take it, ssh on this computer reads them as configuration: every ssh command stops with an error, and the error shows lines of the key.',
      take: 'Take from the vault',
    },
    {
      language: 'ru' as const,
      warning:
        'Версия из хранилища включает эти закрытые ключи в конфигурацию ssh. Если принять её, ssh на этом компьютере будет читать их как конфигурацию: каждая команда ssh остановится с ошибкой, и в ошибке будут видны строки ключа.',
      take: 'Взять из хранилища',
    },
  ])('names the private keys the vault version makes ssh read as configuration ($language)', async (c) => {
    act(() => setLanguage(c.language));
    const open = (keysReadAsConfig?: string[]) => {
      bridge.answer('sync_conflict', () =>
        conflictView({ remote: 'Include kt8 k?9\n' + REMOTE, commands: ['Include kt8 k?9'], keysReadAsConfig }),
      );
      showSection(status({ items: [item('cfg', { kind: 'sshConfig', name: 'config', status: 'conflict' })] }));
      fireEvent.click(within(row('cfg')).getByRole('button'));
      return screen.getByRole('dialog');
    };
    const dialog = open(['~/.ssh/kt8', '~/.ssh/kt9']);
    await settle();
    expect(within(dialog).getByText(c.warning)).toBeTruthy();
    expect(dialog.querySelector('[data-keys-read-as-config] pre')?.textContent).toBe('~/.ssh/kt8\n~/.ssh/kt9');
    expect(disabled(within(dialog).getByRole('button', { name: c.take }))).toBe(false);
    for (const keys of [[], undefined]) {
      cleanup();
      const plain = open(keys);
      await settle();
      expect(within(plain).queryByText(c.warning)).toBeNull();
      expect(plain.querySelector('[data-keys-read-as-config]')).toBeNull();
    }
  });

  // A vault version that adds lines ssh would refuse waits here: the dialog names each line with
  // its reason as the editor words it, in the user's language, before either choice is made.
  it.each([
    {
      language: 'en' as const,
      warning:
        'ssh on this computer would refuse these lines once the vault version is in place, its own or those of a file ssh reads with it (named with its file): while one of them is refused, ssh stops on every host (a line marked so stops only the hosts it applies to). So the vault version was not applied by itself, and the file here is unchanged. Take it only if you want that:',
      lines: [
        'Line 2 · Port: ssh does not take this value',
        'Line 3 · Compression: ssh does not take this value',
        'Line 4 · Colour: ssh does not know this keyword',
        '~/.ssh/extra.conf, line 2 · UseKeychain: ssh does not know this keyword',
        'and 2 more lines',
      ],
      take: 'Take from the vault',
      keep: "Keep this PC's version",
    },
    {
      language: 'ru' as const,
      warning:
        'ssh на этом компьютере не примет эти строки, когда версия из хранилища окажется на месте: её собственные или строки файла, который ssh читает вместе с ней (они названы с файлом). Пока такая строка не принимается, ssh останавливается на любом хосте (строка с такой пометкой останавливает только хосты, к которым относится). Поэтому версия из хранилища не применена сама, и файл здесь не изменён. Принимайте её, только если вам это нужно:',
      lines: [
        'Строка 2 · Port: ssh не принимает такое значение',
        'Строка 3 · Compression: ssh не принимает такое значение',
        'Строка 4 · Colour: ssh не знает такого ключевого слова',
        '~/.ssh/extra.conf, строка 2 · UseKeychain: ssh не знает такого ключевого слова',
        'и ещё 2 строки',
      ],
      take: 'Взять из хранилища',
      keep: 'Оставить версию этого компьютера',
    },
  ])('names the lines ssh would refuse in the held vault version ($language)', async (c) => {
    act(() => setLanguage(c.language));
    const open = (refusedLines?: ConflictView['refusedLines'], refusedLineCount?: number) => {
      bridge.answer('sync_conflict', () =>
        conflictView({
          remote: 'Host *\n  Port 99999\n  Compression maybe\n  Colour on\n',
          refusedLines,
          refusedLineCount,
        }),
      );
      showSection(status({ items: [item('cfg', { kind: 'sshConfig', name: 'config', status: 'conflict' })] }));
      fireEvent.click(within(row('cfg')).getByRole('button'));
      return screen.getByRole('dialog');
    };
    const dialog = open(
      [
        { line: 2, keyword: 'Port', reason: 'badValue' },
        { line: 3, keyword: 'Compression', reason: 'badValue' },
        { line: 4, keyword: 'Colour', reason: 'unknownKeyword' },
        { line: 2, keyword: 'UseKeychain', reason: 'unknownKeyword', file: '~/.ssh/extra.conf' },
      ],
      6,
    );
    await settle();
    expect(within(dialog).getByText(c.warning)).toBeTruthy();
    expect([...dialog.querySelectorAll('[data-refused-lines] li')].map((line) => line.textContent)).toEqual(c.lines);
    expect(dialog.textContent).not.toMatch(c.language === 'ru' ? /does not|more line|Line \d/ : /Строка/);
    for (const name of [c.take, c.keep]) expect(disabled(within(dialog).getByRole('button', { name }))).toBe(false);
    bridge.answer('sync_resolve', () => status({ items: [item('cfg', { kind: 'sshConfig', name: 'config' })] }));
    fireEvent.click(within(dialog).getByRole('button', { name: c.take }));
    await settle();
    expect(sent('sync_resolve')).toEqual([{ itemId: 'cfg', choice: 'remote', revision: 5 }]);
    for (const lines of [[], undefined]) {
      cleanup();
      const plain = open(lines);
      await settle();
      expect(within(plain).queryByText(c.warning)).toBeNull();
      expect(plain.querySelector('[data-refused-lines]')).toBeNull();
    }
  });

  // A vault version the core could not write here waits as that item's conflict: the row and the
  // dialog say why, in the user's language, and the dialog does not offer to take it again.
  it.each([
    {
      language: 'en' as const,
      reason: 'tooLarge' as const,
      badge: 'Cannot be written here',
      hint: "The vault's version cannot be written on this computer (it would be larger than 1 MiB here). The file here is unchanged: keep this computer's version, or merge them by hand.",
      text: "The vault's version cannot be written on this computer (it would be larger than 1 MiB here), so the file here is unchanged. Keep this computer's version, or merge them by hand.",
      take: 'Take from the vault',
      keep: "Keep this PC's version",
    },
    {
      language: 'ru' as const,
      reason: 'notText' as const,
      badge: 'Нельзя записать здесь',
      hint: 'Версию из хранилища нельзя записать на этом компьютере (это не текст). Файл здесь не изменён: оставьте версию этого компьютера или объедините их вручную.',
      text: 'Версию из хранилища нельзя записать на этом компьютере (это не текст), поэтому файл здесь не изменён. Оставьте версию этого компьютера или объедините их вручную.',
      take: 'Взять из хранилища',
      keep: 'Оставить версию этого компьютера',
    },
    {
      language: 'ru' as const,
      reason: 'refused' as const,
      badge: 'Нельзя записать здесь',
      hint: 'Версию из хранилища нельзя записать на этом компьютере (этот компьютер её не принимает). Файл здесь не изменён: оставьте версию этого компьютера или объедините их вручную.',
      text: 'Версию из хранилища нельзя записать на этом компьютере (этот компьютер её не принимает), поэтому файл здесь не изменён. Оставьте версию этого компьютера или объедините их вручную.',
      take: 'Взять из хранилища',
      keep: 'Оставить версию этого компьютера',
    },
  ])('says why the vault version could not be written here ($language, $reason)', async (c) => {
    act(() => setLanguage(c.language));
    bridge.answer('sync_conflict', () => conflictView());
    const entry = item('cfg', { kind: 'sshConfig', name: 'config', status: 'conflict', unwritableReason: c.reason });
    showSection(status({ items: [entry] }));
    const badge = row('cfg').querySelector<HTMLElement>('[data-status]')!;
    expect(badge.textContent).toBe(c.badge);
    expect(badge.title).toBe(c.hint);
    fireEvent.click(within(row('cfg')).getByRole('button'));
    const dialog = screen.getByRole('dialog');
    await settle();
    expect(dialog.textContent).toContain(c.text);
    expect(within(dialog).queryByRole('button', { name: c.take })).toBeNull();
    expect(disabled(within(dialog).getByRole('button', { name: c.keep }))).toBe(false);
  });

  // The core refuses to write or keep either version of a config file whose place a private key
  // took here, a file that cannot be read whole and counts as one, or a file that is not config;
  // the dialog offers neither, nor the lines that would only matter for taking one.
  it.each([
    {
      language: 'en' as const,
      held: 'notConfig' as const,
      title: 'Conflict: ~/.ssh/np3',
      reason:
        "~/.ssh/np3 on this computer is not configuration that ssh reads (it holds lines other than settings, comments and blank lines), so the vault's config file of that name cannot be written here, and this computer has no version of it to keep. The file is left as it is.",
      refused: ["Keep this PC's version", 'Take from the vault', 'Save merge'],
      later: 'Later',
    },
    {
      language: 'ru' as const,
      held: 'notConfig' as const,
      title: 'Конфликт: ~/.ssh/np3',
      reason:
        '~/.ssh/np3 на этом компьютере — не конфигурация, которую читает ssh (в нём есть не только параметры, комментарии и пустые строки), поэтому файл конфигурации с этим именем из хранилища здесь записать нельзя, а своей версии у этого компьютера нет. Файл остаётся как есть.',
      refused: ['Оставить версию этого компьютера', 'Взять из хранилища', 'Сохранить объединённую версию'],
      later: 'Позже',
    },
    {
      language: 'en' as const,
      held: 'privateKey' as const,
      title: 'Conflict: ~/.ssh/np3',
      reason:
        "~/.ssh/np3 on this computer is a private key, so the vault's config file of that name cannot be written here, and this computer has no version of it to keep. The key is left as it is.",
      refused: ["Keep this PC's version", 'Take from the vault', 'Save merge'],
      later: 'Later',
    },
    {
      language: 'en' as const,
      held: 'unreadable' as const,
      title: 'Conflict: ~/.ssh/np3',
      reason:
        "~/.ssh/np3 on this computer cannot be read whole (it is not text, or this computer cannot read it) and may be a private key, so the vault's config file of that name cannot be written here, and this computer has no version of it to keep. The file is left as it is.",
      refused: ["Keep this PC's version", 'Take from the vault', 'Save merge'],
      later: 'Later',
    },
    {
      language: 'ru' as const,
      held: 'tooLarge' as const,
      title: 'Конфликт: ~/.ssh/np3',
      reason:
        '~/.ssh/np3 на этом компьютере не удаётся прочитать целиком (он больше 1 МиБ), и это может быть закрытый ключ, поэтому файл конфигурации с этим именем из хранилища здесь записать нельзя, а своей версии у этого компьютера нет. Файл остаётся как есть.',
      refused: ['Оставить версию этого компьютера', 'Взять из хранилища', 'Сохранить объединённую версию'],
      later: 'Позже',
    },
    {
      language: 'ru' as const,
      held: 'privateKey' as const,
      title: 'Конфликт: ~/.ssh/np3',
      reason:
        '~/.ssh/np3 на этом компьютере — закрытый ключ, поэтому файл конфигурации с этим именем из хранилища здесь записать нельзя, а своей версии у этого компьютера нет. Ключ остаётся как есть.',
      refused: ['Оставить версию этого компьютера', 'Взять из хранилища', 'Сохранить объединённую версию'],
      later: 'Позже',
    },
  ])('offers no choice for a config file a key took the place of, and says why ($language, $held)', async (c) => {
    act(() => setLanguage(c.language));
    bridge.answer('sync_conflict', () =>
      conflictView({ itemId: 'np3', name: 'np3', local: '', commands: ['ProxyCommand nc %h %p'] }),
    );
    const entry = item('np3', {
      kind: 'sshConfig',
      name: 'np3',
      status: 'conflict',
      localIsKey: true,
      localKeyReason: c.held,
    });
    showSection(status({ items: [entry] }));
    fireEvent.click(within(row('np3')).getByRole('button'));
    const dialog = screen.getByRole('dialog');
    await settle();
    expect(within(dialog).getByRole('heading', { name: c.title })).toBeTruthy();
    expect(dialog.textContent).toContain(c.reason);
    for (const name of c.refused) expect(within(dialog).queryByRole('button', { name })).toBeNull();
    expect(within(dialog).queryByRole('radiogroup')).toBeNull();
    expect(dialog.querySelector('[data-commands]')).toBeNull();
    expect(within(dialog).getByRole('table')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: c.later }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(sent('sync_resolve')).toEqual([]);
  });

  it('holds the dialog open while a choice runs and keeps a failure inline', async () => {
    bridge.answer('sync_conflict', () => conflictView());
    const answer = hold<SyncStatus>('sync_resolve');
    const dialog = openConflict();
    await settle();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Take from the vault' }));
    expect(sent('sync_resolve')).toEqual([{ itemId: 'cfg', choice: 'remote', revision: 5 }]);
    for (const name of ['Later', ...choiceButtons])
      expect(disabled(within(dialog).getByRole('button', { name }))).toBe(true);
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.getByRole('dialog')).toBeTruthy();
    answer.fail({ kind: 'network', message: 'connection refused' });
    await settle();
    expect(within(dialog).getByRole('alert').textContent).toContain('connection refused');
    expect(disabled(within(dialog).getByRole('button', { name: 'Take from the vault' }))).toBe(false);
    expect(noticeTexts()).toEqual([]);
  });
});

describe('missing-file dialog', () => {
  function openMissing() {
    showSection(status({ items: [item('gone', { name: 'id_old', status: 'missingLocal' })] }));
    fireEvent.click(button('What to do?'));
    return screen.getByRole('dialog');
  }

  it('restores by default and names the confirm button after the action, red for deleting everywhere', async () => {
    bridge.answer('sync_missing', () => status({ items: [item('gone', { name: 'id_old' })] }));
    const dialog = openMissing();
    expect(within(dialog).getByRole('heading', { name: 'File deleted: ~/.ssh/id_old' })).toBeTruthy();
    const radios = within(dialog).getAllByRole('radio');
    expect(radios.map((radio) => radio.getAttribute('aria-checked'))).toEqual(['true', 'false', 'false']);
    fireEvent.click(radios[2]);
    expect(within(dialog).getByRole('button', { name: 'Delete everywhere' }).className).toContain('destructive');
    fireEvent.click(radios[0]);
    const confirm = within(dialog).getByRole('button', { name: 'Restore the file' });
    expect(confirm.className).not.toContain('destructive');
    fireEvent.click(confirm);
    await settle();
    expect(sent('sync_missing')).toEqual([{ itemId: 'gone', action: 'restore' }]);
    expect(noticeTexts()).toContain('~/.ssh/id_old restored from the vault');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  // Restoring would replace the private key that took the config file's place, a file that
  // cannot be read whole and counts as one, or a file that is not config: the core refuses it, so
  // the dialog does not offer it, says why, and deletes only the vault's copy.
  it.each([
    {
      language: 'en' as const,
      held: 'notConfig' as const,
      title: 'Config file not written here: ~/.ssh/np3',
      reason:
        "~/.ssh/np3 on this computer is not configuration that ssh reads (it holds lines other than settings, comments and blank lines), so the vault's config file of that name cannot be written here. The file is left as it is.",
      actions: ['Stop syncing', 'Delete everywhere'],
      restore: 'Restore the file',
      badge: 'Another file in its place',
      deleteText: "The file here and other devices' local copies are not touched.",
      done: '~/.ssh/np3 deleted from the vault',
    },
    {
      language: 'ru' as const,
      held: 'notConfig' as const,
      title: 'Файл конфигурации здесь не записан: ~/.ssh/np3',
      reason:
        '~/.ssh/np3 на этом компьютере — не конфигурация, которую читает ssh (в нём есть не только параметры, комментарии и пустые строки), поэтому файл конфигурации с этим именем из хранилища здесь записать нельзя. Файл остаётся как есть.',
      actions: ['Больше не синхронизировать', 'Удалить везде'],
      restore: 'Восстановить файл',
      badge: 'На его месте другой файл',
      deleteText: 'Файл здесь и локальные копии на других устройствах не трогаются.',
      done: '~/.ssh/np3: удалён из хранилища',
    },
    {
      language: 'en' as const,
      held: 'privateKey' as const,
      title: 'Config file not written here: ~/.ssh/np3',
      reason:
        "~/.ssh/np3 on this computer is a private key, so the vault's config file of that name cannot be written here. The key is left as it is.",
      actions: ['Stop syncing', 'Delete everywhere'],
      restore: 'Restore the file',
      badge: 'A key in its place',
      deleteText: "The key here and other devices' local copies are not touched.",
      done: '~/.ssh/np3 deleted from the vault',
    },
    {
      language: 'en' as const,
      held: 'tooLarge' as const,
      title: 'Config file not written here: ~/.ssh/np3',
      reason:
        "~/.ssh/np3 on this computer cannot be read whole (it is larger than 1 MiB) and may be a private key, so the vault's config file of that name cannot be written here. The file is left as it is.",
      actions: ['Stop syncing', 'Delete everywhere'],
      restore: 'Restore the file',
      badge: 'An unread file in its place',
      deleteText: "The file here and other devices' local copies are not touched.",
      done: '~/.ssh/np3 deleted from the vault',
    },
    {
      language: 'ru' as const,
      held: 'unreadable' as const,
      title: 'Файл конфигурации здесь не записан: ~/.ssh/np3',
      reason:
        '~/.ssh/np3 на этом компьютере не удаётся прочитать целиком (это не текст, или этот компьютер не может его прочитать), и это может быть закрытый ключ, поэтому файл конфигурации с этим именем из хранилища здесь записать нельзя. Файл остаётся как есть.',
      actions: ['Больше не синхронизировать', 'Удалить везде'],
      restore: 'Восстановить файл',
      badge: 'На его месте непрочитанный файл',
      deleteText: 'Файл здесь и локальные копии на других устройствах не трогаются.',
      done: '~/.ssh/np3: удалён из хранилища',
    },
    {
      language: 'ru' as const,
      held: 'privateKey' as const,
      title: 'Файл конфигурации здесь не записан: ~/.ssh/np3',
      reason:
        '~/.ssh/np3 на этом компьютере — закрытый ключ, поэтому файл конфигурации с этим именем из хранилища здесь записать нельзя. Ключ остаётся как есть.',
      actions: ['Больше не синхронизировать', 'Удалить везде'],
      restore: 'Восстановить файл',
      badge: 'На его месте ключ',
      deleteText: 'Ключ здесь и локальные копии на других устройствах не трогаются.',
      done: '~/.ssh/np3: удалён из хранилища',
    },
  ])('offers no restore for a config file a key took the place of, and says why ($language, $held)', async (c) => {
    act(() => setLanguage(c.language));
    bridge.answer('sync_missing', () => status({ items: [] }));
    const entry = item('np3', {
      kind: 'sshConfig',
      name: 'np3',
      status: 'missingLocal',
      localIsKey: true,
      localKeyReason: c.held,
    });
    showSection(status({ items: [entry] }));
    // The row does not call the key's file deleted.
    expect(row('np3').querySelector('.sync-badge')!.textContent).toBe(c.badge);
    fireEvent.click(within(row('np3')).getByRole('button'));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading', { name: c.title })).toBeTruthy();
    expect(dialog.textContent).toContain(c.reason);
    expect(dialog.textContent).not.toContain(c.restore);
    const radios = within(dialog).getAllByRole('radio');
    expect(radios.map((radio) => radio.querySelector('strong')!.textContent)).toEqual(c.actions);
    expect(radios.map((radio) => radio.getAttribute('aria-checked'))).toEqual(['true', 'false']);
    expect(radios[1].textContent).toContain(c.deleteText);
    fireEvent.click(radios[1]);
    fireEvent.click(within(dialog).getByRole('button', { name: c.actions[1] }));
    await settle();
    expect(sent('sync_missing')).toEqual([{ itemId: 'np3', action: 'deleteEverywhere' }]);
    expect(noticeTexts()).toContain(c.done);
  });

  it('keeps a failure inline', async () => {
    rejectWith('sync_missing', 'connection refused');
    const dialog = openMissing();
    fireEvent.click(within(dialog).getByRole('radio', { name: /^Stop syncing/ }));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Stop syncing' }));
    await settle();
    expect(sent('sync_missing')).toEqual([{ itemId: 'gone', action: 'stopSyncing' }]);
    expect(within(dialog).getByRole('alert').textContent).toContain('connection refused');
    expect(screen.getByRole('dialog')).toBeTruthy();
  });
});

describe('call for a decision in the banner', () => {
  it('lists the non-zero counts and moves the focus to the list', () => {
    const scrolled = vi.fn();
    HTMLElement.prototype.scrollIntoView = scrolled;
    showSection(
      status({
        items: [
          item('a', { status: 'conflict' }),
          item('b', { status: 'ask' }),
          item('c', { status: 'ask' }),
          item('d'),
        ],
      }),
    );
    const attention = button(/^Your decision is needed/);
    expect(attention.textContent).toBe('Your decision is needed: 1 conflict · 2 keys need a decision' + 'Show');
    fireEvent.click(attention);
    expect(document.activeElement?.id).toBe('sync-items');
    expect(scrolled).toHaveBeenCalledWith({ behavior: 'smooth', block: 'start' });
  });

  it('is not shown while locked or with nothing waiting', () => {
    showSection(status({ status: 'locked', items: [item('a', { status: 'conflict' })] }));
    expect(screen.queryByRole('button', { name: /^Your decision is needed/ })).toBeNull();
    act(() => applySyncStatus(status({ items: [item('a')] })));
    expect(screen.queryByRole('button', { name: /^Your decision is needed/ })).toBeNull();
  });
});

describe('settings hint beside Sync', () => {
  it.each([
    [
      'two conflicts while offline: the count wins',
      status({ status: 'offline', items: [item('a', { status: 'conflict' }), item('b', { status: 'conflict' })] }),
      '2 need a decision',
      null,
    ],
    ['offline', status({ status: 'offline' }), '(offline)', 'No connection to the service'],
    ['error', status({ status: 'error' }), '(error)', 'Sync error'],
    ['idle', status({ items: [item('a')] }), '', null],
  ])('%s', (_name, view, text, tooltip) => {
    act(() => applySyncStatus(view));
    render(
      <Tooltip.Provider>
        <SettingsView />
      </Tooltip.Provider>,
    );
    const entry = screen.getByRole('button', { name: /^Sync/ });
    expect(entry.textContent?.replace(/^Sync/, '').trim()).toBe(text);
    expect(entry.querySelector('.nav-dot')?.getAttribute('title') ?? null).toBe(tooltip);
  });
});

describe('key sync row', () => {
  const showRow = (view: SyncStatus | null) => {
    if (view) act(() => applySyncStatus(view));
    return render(<KeySyncRow fileName="id_work" />);
  };

  it.each([
    ['no vault', status({ status: 'noVault' }), null, []],
    ['locked without the item', status({ status: 'locked' }), 'Vault is locked', []],
    ['not listed yet', status({ items: [item('other', { name: 'id_other' })] }), 'Not checked yet', []],
    [
      'waiting for a decision',
      status({ items: [item('k', { name: 'id_work', status: 'ask', policy: 'ask' })] }),
      'Needs a decision',
      ['Sync', 'This PC only'],
    ],
    ['synced', status({ items: [item('k', { name: 'id_work' })] }), 'Synced', ['SyncThis PC onlyAsk']],
    [
      'in conflict',
      status({ items: [item('k', { name: 'id_work', status: 'conflict' })] }),
      'Conflict',
      ['Resolve in sync settings'],
    ],
  ] as const)('%s', (_name, view, caption, controls) => {
    const { container } = showRow(view);
    if (caption === null) {
      expect(container.textContent).toBe('');
      return;
    }
    expect(container.textContent).toContain(`Sync${caption}`);
    expect(controlsIn(container).map((control) => control.textContent)).toEqual(controls);
  });

  it('opens the Sync settings from a conflict and holds its controls while locked', () => {
    showRow(status({ items: [item('k', { name: 'id_work', status: 'missingLocal' })] }));
    fireEvent.click(button('Resolve in sync settings'));
    expect(pageState().view).toBe('settings');
    expect(pageState().settingsSection).toBe('sync');
    act(() => applySyncStatus(status({ status: 'locked', items: [item('k', { name: 'id_work' })] })));
    expect(disabled(screen.getByRole('combobox', { name: 'Sync policy for id_work' }))).toBe(true);
  });
});

describe('sidebar account button', () => {
  const anna = { id: 'u-1', email: 'anna@example.com', name: 'Anna Petrova', nickname: 'anna' };
  const account = (change: Partial<AccountView>): AccountView => ({
    signedIn: false,
    user: null,
    server: 'https://ternwick.example',
    deviceId: 'd',
    deviceName: 'Work PC',
    ...change,
  });

  it.each([
    ['before the account is known', null, false, 'Sign in', 'Ternwick account'],
    ['signed out', account({}), false, 'Sign in', 'Sync and organization keys'],
    ['while signing in', account({}), true, 'Signing in…', 'Sync and organization keys'],
  ])('%s invites to sign in and opens the Account section', (_name, view, signingIn, label, hint) => {
    accountStore.set({
      ...initialAccount(),
      view,
      login: signingIn ? { step: null, url: null, browserFailure: null } : null,
    });
    render(<AccountButton />);
    const entry = button(new RegExp(`^${label}`));
    expect(entry.textContent).toBe(label + hint);
    fireEvent.click(entry);
    expect(pageState().settingsSection).toBe('account');
  });

  it.each([
    [
      'waiting for decisions',
      status({ lastSyncAt: Date.now(), items: [item('a', { status: 'ask' }), item('b', { status: 'missingLocal' })] }),
      'Needs a decision: 2',
      'warn',
    ],
    ['locked', status({ status: 'locked' }), 'Vault is locked', 'warn'],
    ['with no vault', status({ status: 'noVault' }), 'Sync is not set up', 'muted'],
    ['failing', status({ status: 'error' }), 'Sync error', 'error'],
  ])('signed in, %s, tells the sync state and opens the Sync section', (_name, view, text, tone) => {
    accountStore.set({ ...initialAccount(), view: account({ signedIn: true, user: anna }) });
    act(() => applySyncStatus(view));
    render(<AccountButton />);
    const entry = button(`Anna Petrova: ${text} — open sync settings`);
    expect(entry.textContent).toBe(`AAPAnna Petrova${text}`.slice(1));
    expect(entry.querySelector('.sync-dot')?.getAttribute('data-tone')).toBe(tone);
    fireEvent.click(entry);
    expect(pageState().settingsSection).toBe('sync');
  });

  it('reads the time since the last sync again every minute', () => {
    vi.useFakeTimers();
    accountStore.set({ ...initialAccount(), view: account({ signedIn: true, user: anna }) });
    act(() => applySyncStatus(status({ lastSyncAt: Date.now() })));
    render(<AccountButton />);
    expect(button(/Synced · just now/)).toBeTruthy();
    act(() => vi.advanceTimersByTime(SUMMARY_REFRESH_MS - 1));
    expect(button(/Synced · just now/)).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(button('Anna Petrova: Synced · 1 min ago — open sync settings')).toBeTruthy();
  });
});
