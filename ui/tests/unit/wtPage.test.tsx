// The Windows Terminal page and its profile editor against a fake core: the body's cases, the
// status line, the cards, deleting, and the editor's starting values, checks and sent record.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { Tooltip } from 'radix-ui';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { setPreference as setLanguage } from '../../src/i18n/locale';
import type { HostEntry } from '../../src/hosts/helpers';
import type { SshHosts, WtState } from '../../src/lib/types';
import { setPageState, resetPageState } from './pageState';
import { initialWtStore, loadWtState, openWtEditor, wtStore } from '../../src/wt/store';
import { WtPage } from '../../src/wt/WtPage';
import { HOST_CHOICE_LIMIT, WtProfileEditor } from '../../src/wt/WtProfileEditor';
import { installHost, removeBridges, type FakeBridge } from './fakeBridge';
import { host } from './hostFixtures';
import { scheme, wtProfile, wtState } from './wtFixtures';
import { stubResizeObserver } from './resizeObserver';
import { settle } from './settle';

// Drawing whole views with their dialogs in jsdom takes seconds on a busy machine; time is not
// what these tests check.
vi.setConfig({ testTimeout: 30_000 });

let bridge: FakeBridge;

function setHosts(hosts: HostEntry[] | null) {
  const list = hosts && ({ configPath: '~/.ssh/config', hosts, warnings: [] } as unknown as SshHosts);
  act(() => setPageState({ hosts: list }));
}

function setData(data: WtState | null) {
  act(() => wtStore.set((state) => ({ ...state, data })));
}

const renderPage = () =>
  render(
    <Tooltip.Provider>
      <WtPage />
      <WtProfileEditor />
    </Tooltip.Provider>,
  );

const card = (id: string) => document.querySelector<HTMLElement>(`[data-profile="${id}"]`)!;
const fail = (message: string) => () => {
  throw { kind: 'other', message };
};

beforeEach(() => {
  act(() => setLanguage('en'));
  bridge = installHost();
  resetPageState();
  wtStore.set(initialWtStore());
  window.localStorage.clear();
  stubResizeObserver();
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  removeBridges();
});

describe('Windows Terminal page', () => {
  it('searches before the first answer, with New profile disabled', () => {
    renderPage();
    expect(screen.getByText('Looking for Windows Terminal…')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'New profile' }).hasAttribute('disabled')).toBe(true);
  });

  it.each<[string, Partial<WtState>, string]>([
    [
      'not found, profiles still listed',
      { installs: [], wtPath: null },
      'Windows Terminal not found — install it from the Microsoft Store. Profiles are kept and appear after installation.',
    ],
    [
      'two installs and the fragment path',
      {
        installs: [
          { kind: 'stable', label: 'Windows Terminal', settingsPath: 'a', hasSettings: true },
          { kind: 'preview', label: 'Windows Terminal Preview', settingsPath: 'b', hasSettings: true },
        ],
        fragmentPath: 'C:\\F\\pellmora.json',
      },
      'Windows Terminal, Windows Terminal Preview · C:\\F\\pellmora.json',
    ],
  ])('status line: %s', (_name, change, text) => {
    setData(wtState({ profiles: [wtProfile('a'), wtProfile('b')], ...change }));
    renderPage();
    expect(document.querySelector('.wt-status')!.textContent).toBe(text);
    const opens = screen.getAllByRole('button', { name: 'Open in WT' });
    expect(opens).toHaveLength(2);
    for (const open of opens) expect(open.hasAttribute('disabled')).toBe(change.wtPath === null);
  });

  it('shows the core warnings as given and hides the restart hint for good after Got it', () => {
    setData(wtState({ warnings: ['C:\\s.json: skipped 2 color scheme(s) with missing or invalid colors'] }));
    const { unmount } = renderPage();
    expect(screen.getByText('C:\\s.json: skipped 2 color scheme(s) with missing or invalid colors')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Got it' })).toBeNull();
    setData(wtState({ profiles: [wtProfile('a')] }));
    fireEvent.click(screen.getByRole('button', { name: 'Got it' }));
    expect(screen.queryByRole('button', { name: 'Got it' })).toBeNull();
    unmount();
    renderPage();
    expect(screen.queryByRole('button', { name: 'Got it' })).toBeNull();
  });

  it('offers the first six hosts without a profile on the empty page, each opening the editor for it', () => {
    setHosts(Array.from({ length: 10 }, (_, i) => host(`h${i}`)));
    setData(wtState());
    renderPage();
    const buttons = within(document.querySelector('.wt-host-buttons') as HTMLElement).getAllByRole('button');
    expect(buttons.map((button) => button.textContent)).toEqual(['h0', 'h1', 'h2', 'h3', 'h4', 'h5']);
    fireEvent.click(buttons[2]);
    expect(wtStore.get().editor).toEqual({ profile: null, host: 'h2' });
  });

  it('warns of a missing host only once the host list is loaded', () => {
    setData(
      wtState({ profiles: [wtProfile('gone'), wtProfile('cmd', { kind: 'command', host: null, command: 'cmd.exe' })] }),
    );
    renderPage();
    expect(screen.queryByText(/is not in ~\/.ssh\/config/)).toBeNull();
    setHosts([host('web')]);
    expect(within(card('gone')).getByText('Host gone is not in ~/.ssh/config')).toBeTruthy();
    expect(within(card('cmd')).queryByText(/is not in/)).toBeNull();
  });

  it('draws tabs: palette tab colour with black text, none in the scheme colours, an unknown scheme in default colours', () => {
    const light = scheme('Light', 'builtin', { background: '#FFFFFF', foreground: '#333333' });
    setData(
      wtState({
        schemes: [light],
        profiles: [
          wtProfile('yellow', { tabColor: '#FFC53D', colorScheme: 'Light' }),
          wtProfile('plain', { colorScheme: 'Light' }),
          wtProfile('odd', { colorScheme: 'Nowhere' }),
        ],
      }),
    );
    renderPage();
    const tab = (id: string) => card(id).querySelector<HTMLElement>('[data-tab]')!.style;
    const body = (id: string) => card(id).querySelector<HTMLElement>('.wt-preview-body')!.style;
    expect([tab('yellow').background, tab('yellow').color]).toEqual(['rgb(255, 197, 61)', 'rgb(0, 0, 0)']);
    expect([tab('plain').background, tab('plain').color]).toEqual(['rgb(255, 255, 255)', 'rgb(51, 51, 51)']);
    expect(card('plain').querySelector('[data-light]')).not.toBeNull();
    expect(within(card('odd')).getByText('Nowhere')).toBeTruthy();
    expect([body('odd').background, body('odd').color]).toEqual(['rgb(12, 12, 12)', 'rgb(204, 204, 204)']);
    expect(card('odd').querySelector('[data-light]')).toBeNull();
  });

  it('shows a failed reload instead of the list, and Retry brings the list back', async () => {
    setData(wtState({ profiles: [wtProfile('a')] }));
    renderPage();
    bridge.answer('wt_state', fail('settings unreadable'));
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('settings unreadable');
    expect(card('a')).toBeNull();
    bridge.answer('wt_state', () => wtState({ profiles: [wtProfile('a')] }));
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await settle();
    expect(card('a')).not.toBeNull();
  });

  it('keeps an opening failure on its card and clears it on the next try', async () => {
    setData(wtState({ profiles: [wtProfile('a'), wtProfile('b')] }));
    renderPage();
    bridge.answer('wt_open', fail('wt.exe was not found'));
    fireEvent.click(within(card('a')).getByRole('button', { name: 'Open in WT' }));
    await settle();
    expect(within(card('a')).getByRole('alert').textContent).toContain('wt.exe was not found');
    expect(within(card('b')).queryByRole('alert')).toBeNull();
    bridge.answer('wt_open', () => null);
    fireEvent.click(within(card('a')).getByRole('button', { name: 'Open in WT' }));
    await settle();
    expect(within(card('a')).queryByRole('alert')).toBeNull();
    expect(bridge.calls.filter((call) => call.command === 'wt_open').map((call) => call.args)).toEqual([
      { id: 'a' },
      { id: 'a' },
    ]);
  });

  it('deletes through the confirmation, keeping a failure in the dialog', async () => {
    setData(wtState({ profiles: [wtProfile('a')] }));
    renderPage();
    fireEvent.keyDown(screen.getByRole('button', { name: 'More actions for a' }), { key: 'Enter' });
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Delete profile' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('Delete profile “a”?')).toBeTruthy();
    bridge.answer('wt_profile_delete', fail('store locked'));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete profile' }));
    await settle();
    expect(within(dialog).getByRole('alert').textContent).toContain('store locked');
    bridge.answer('wt_profile_delete', () => wtState());
    fireEvent.click(within(dialog).getByRole('button', { name: 'Delete profile' }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText('No Windows Terminal profiles yet')).toBeTruthy();
  });

  it('loads through the store on a real answer', async () => {
    bridge.answer('wt_state', () => wtState({ profiles: [wtProfile('a')] }));
    renderPage();
    await act(() => loadWtState());
    expect(card('a')).not.toBeNull();
  });
});

describe('Windows Terminal profile editor', () => {
  const dialog = () => screen.getByRole('dialog');
  const field = (label: string) => within(dialog()).getByLabelText(label) as HTMLInputElement & HTMLSelectElement;
  const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
  const submit = async (name: string) => {
    fireEvent.click(within(dialog()).getByRole('button', { name }));
    await settle();
  };
  const saved = () =>
    bridge.calls.filter((call) => call.command === 'wt_profile_save').map((call) => call.args.profile);
  const openEditor = (request: Parameters<typeof openWtEditor>[0]) => {
    renderPage();
    act(() => openWtEditor(request));
  };

  beforeEach(() => {
    setData(wtState());
    bridge.answer('wt_profile_save', () => wtState());
  });

  it('starts a new profile for a host and renames it with the host until a name is typed', () => {
    setHosts([host('web'), host('db', { user: 'root', port: 2222 })]);
    openEditor({ profile: null, host: 'db' });
    expect(field('Host').value).toBe('db');
    expect(within(field('Host')).getByText('db — root@db.example:2222')).toBeTruthy();
    expect(field('Menu name').value).toBe('db');
    expect(within(dialog()).getByRole('button', { name: 'Icon \u{1F5A5}, change' })).toBeTruthy();
    expect(field('Color scheme').value).toBe('Pellmora Dark');
    type('Host', 'web');
    expect(field('Menu name').value).toBe('web');
    type('Menu name', 'prod');
    type('Host', 'db');
    expect(field('Menu name').value).toBe('prod');
  });

  it('lists a long host list by search, the chosen host always among the choices', async () => {
    setHosts(Array.from({ length: 8000 }, (_, index) => host(`node-${index}`)));
    openEditor({ profile: null, host: 'node-7000' });
    const options = () => [...field('Host').options].map((option) => option.value);
    // The chosen host and the first hundred; the hint counts what the search matched.
    expect(options()).toHaveLength(HOST_CHOICE_LIMIT + 1);
    expect(options().slice(0, 2)).toEqual(['node-7000', 'node-0']);
    expect(within(dialog()).getByText(/^100 of 8,000 matching hosts listed/)).toBeTruthy();
    type('Find a host', 'node-7999');
    expect(options()).toEqual(['node-7000', 'node-7999']);
    // Every match listed: nothing left for the search to find.
    expect(within(dialog()).getByText('The one matching host is listed.')).toBeTruthy();
    type('Host', 'node-7999');
    expect(field('Host').value).toBe('node-7999');
    expect(field('Menu name').value).toBe('node-7999');
    type('Find a host', 'no such host');
    expect(options()).toEqual(['node-7999']);
    expect(within(dialog()).getByText('No host matches.')).toBeTruthy();
    await submit('Create profile');
    expect(saved()).toEqual([expect.objectContaining({ host: 'node-7999', name: 'node-7999' })]);
  });

  it('sends nothing while name or host is missing, showing the messages only after a submit', async () => {
    openEditor({ profile: null, host: null });
    expect(field('Host').value).toBe('');
    expect(field('Menu name').value).toBe('');
    expect(within(dialog()).queryByRole('alert')).toBeNull();
    await submit('Create profile');
    expect(
      within(dialog()).getByText('Enter a name — the profile is called this in the Windows Terminal menu.'),
    ).toBeTruthy();
    expect(within(dialog()).getByText('Choose a host from ~/.ssh/config.')).toBeTruthy();
    type('Menu name', 'x');
    expect(within(dialog()).queryByText(/Enter a name/)).toBeNull();
    expect(saved()).toEqual([]);
  });

  it.each<[string, string, number | null | 'message']>([
    ['a comma as the point', '13,5', 13.5],
    ['empty as null', '  ', null],
    ['3 with the message at once', '3', 'message'],
    ['text with the message at once', 'big', 'message'],
  ])('size: %s', async (_name, text, outcome) => {
    setHosts([host('web')]);
    openEditor({ profile: null, host: 'web' });
    type('Size', text);
    const message = within(dialog()).queryByText('The size is a number from 4 to 72.');
    expect(message !== null).toBe(outcome === 'message');
    await submit('Create profile');
    expect(saved()).toEqual(outcome === 'message' ? [] : [expect.objectContaining({ fontSize: outcome })]);
  });

  it('sends the fields of the chosen kind only, and the default scheme as null', async () => {
    setHosts([host('web')]);
    openEditor({ profile: null, host: 'web' });
    fireEvent.click(within(dialog()).getByRole('radio', { name: /^Command/ }));
    type('Command', 'pwsh.exe\r\n -NoLogo');
    type('Starting directory', ' C:\\work ');
    type('Color scheme', '');
    type('Font', ' "Fira Code" ');
    await submit('Create profile');
    expect(saved()).toEqual([
      {
        id: null,
        name: 'web',
        kind: 'command',
        host: null,
        commandline: 'pwsh.exe -NoLogo',
        startingDirectory: 'C:\\work',
        icon: '\u{1F5A5}',
        colorScheme: null,
        tabColor: null,
        fontFace: 'Fira Code',
        fontSize: null,
      },
    ]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('drops the command fields of an ssh profile, whatever they hold', async () => {
    setHosts([host('web')]);
    openEditor({ profile: null, host: 'web' });
    fireEvent.click(within(dialog()).getByRole('radio', { name: /^Command/ }));
    type('Starting directory', 'C:\\x');
    fireEvent.click(within(dialog()).getByRole('radio', { name: /^SSH host/ }));
    await submit('Create profile');
    expect(saved()[0]).toMatchObject({
      kind: 'ssh',
      host: 'web',
      commandline: null,
      startingDirectory: null,
      colorScheme: 'Pellmora Dark',
    });
  });

  it.each<['en' | 'ru', string]>([
    ['en', 'Command Prompt'],
    ['ru', 'Командная строка'],
  ])('a preset names an untouched profile (%s)', (language, label) => {
    act(() => setLanguage(language));
    openEditor({ profile: null, host: null });
    fireEvent.click(within(dialog()).getAllByRole('radio')[1]);
    fireEvent.click(within(dialog()).getByRole('button', { name: label }));
    expect(field(language === 'en' ? 'Command' : 'Команда').value).toBe('cmd.exe');
    expect(field(language === 'en' ? 'Menu name' : 'Имя в меню').value).toBe(label);
    expect(within(dialog()).getByRole('button', { name: label }).getAttribute('aria-pressed')).toBe('true');
  });

  it('edits a profile whose host is gone, keeping every value after a rejected save', async () => {
    setHosts([host('web')]);
    const profile = wtProfile('p1', {
      name: 'Old box',
      host: 'old',
      fontSize: 12.5,
      tabColor: '#123456',
      colorScheme: 'Mine',
    });
    setData(wtState({ profiles: [profile] }));
    openEditor({ profile, host: null });
    expect(within(dialog()).getByText('Profile “Old box”')).toBeTruthy();
    expect(field('Host').value).toBe('old');
    expect(within(dialog()).getByText("Host old is no longer in ~/.ssh/config — ssh.exe won't find it.")).toBeTruthy();
    expect(
      within(dialog()).getByText('A scheme from your settings.json — a copy goes into the fragment with the profile.'),
    ).toBeTruthy();
    expect(within(dialog()).getByLabelText('Custom color #123456')).toBeTruthy();
    expect(field('Size').value).toBe('12.5');
    bridge.answer('wt_profile_save', fail('unknown color scheme Mine'));
    type('Menu name', 'New box');
    await submit('Save');
    expect(within(dialog()).getByRole('alert').textContent).toContain('unknown color scheme Mine');
    expect(field('Menu name').value).toBe('New box');
    expect(saved()).toEqual([
      expect.objectContaining({ id: 'p1', name: 'New box', host: 'old', tabColor: '#123456', fontSize: 12.5 }),
    ]);
  });

  it('warns when OpenSSH is missing', () => {
    setData(wtState({ sshPath: null }));
    openEditor({ profile: null, host: null });
    expect(within(dialog()).getByText(/OpenSSH client not found/)).toBeTruthy();
  });
});
