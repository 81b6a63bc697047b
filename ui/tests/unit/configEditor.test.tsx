// The `~/.ssh/config` editor: its state through a read, requests, saves and conflicts; the block
// form's checks and refusals; where the save key acts.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { Tooltip } from 'radix-ui';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { ConfigBlockForm } from '../../src/config/ConfigBlockForm';
import { editorShortcutApplies, enterIndent, shownBlock } from '../../src/config/SshConfigEditor';
import {
  addHost,
  configChangedElsewhere,
  editHost,
  editorStore,
  isDirty,
  readFile,
  save,
  setDraft,
  startEditor,
} from '../../src/config/editorStore';
import { parseSshConfig } from '../../src/config/textModel';
import { ConnectionsView } from '../../src/pages/ConnectionsView';
import { connectionsStore } from '../../src/connections/pages';
import { hostsMetaStore } from '../../src/hosts/meta';
import { setHomeFolder } from '../../src/lib/homeFolder';
import { currentNotices, dismissNotice as dismissShellNotice } from '../../src/lib/notices';
import { setPreference as setLanguage } from '../../src/i18n/locale';
import { setPageState, resetPageState } from './pageState';
import { installHost, removeBridges, type FakeBridge } from './fakeBridge';

let bridge: FakeBridge;
let disk: string;

const file = (text: string) => ({ path: '/home/u/.ssh/config', text, exists: true, lineEnding: 'lf' });

beforeEach(() => {
  act(() => setLanguage('en'));
  bridge = installHost();
  resetPageState();
  window.localStorage.clear();
  disk = 'Host a\n  User u\n\nHost *\n  Port 22\n';
  bridge
    .answer('ssh_config_read', () => file(disk))
    .answer('ssh_config_write', (args) => {
      if (args.original !== disk && !args.overwrite) throw { kind: 'conflict', message: 'changed on disk' };
      disk = args.text as string;
      return { file: file(disk), hosts: 2, backup: '/home/u/.ssh/.pel-backup/config.1', warnings: [] };
    })
    .answer('ssh_hosts', () => ({ hosts: [], warnings: [] }));
});
afterEach(() => {
  cleanup();
  removeBridges();
  for (const notice of currentNotices()) dismissShellNotice(notice.id);
});

const commands = () => bridge.calls.map((c) => c.command);

describe('editor state', () => {
  it('carries out the latest request made before the first read', async () => {
    editorStore.set({ ...editorStore.get(), file: null, pending: null });
    addHost();
    editHost('a');
    await startEditor();
    const state = editorStore.get();
    expect(state.selected).toBe(1);
    expect(isDirty(state)).toBe(false);
    expect(state.mode).toBe('form');
  });

  it('adds a host above Host * and asks for the patterns field', async () => {
    await startEditor();
    addHost();
    const state = editorStore.get();
    expect(state.draft).toBe('Host a\n  User u\n\nHost new-host\n\nHost *\n  Port 22\n');
    expect(state.selected).toBe(2);
    expect(state.focusPatterns).toBe(true);
  });

  it('names an alias of an included file in a notice and keeps the selection', async () => {
    await startEditor();
    editorStore.set({ ...editorStore.get(), selected: 2 });
    editHost('A');
    expect(editorStore.get().selected).toBe(2);
    expect(editorStore.get().notice).toEqual({ kind: 'info', alias: 'A' });
  });

  it('saves with the text as read, takes the written file and reloads the host list', async () => {
    await startEditor();
    setDraft('Host b\n');
    await save();
    const state = editorStore.get();
    expect(bridge.calls.find((c) => c.command === 'ssh_config_write')?.args).toEqual({
      text: 'Host b\n',
      original: 'Host a\n  User u\n\nHost *\n  Port 22\n',
      overwrite: false,
    });
    expect(state.file?.text).toBe('Host b\n');
    expect(isDirty(state)).toBe(false);
    expect(state.notice?.kind).toBe('saved');
    expect(commands()).toContain('ssh_hosts');
  });

  it('stops at a conflict, then overwrites on request or loads the disk version', async () => {
    await startEditor();
    disk = 'Host other\n';
    setDraft('Host mine\n');
    await save();
    expect(editorStore.get().notice).toEqual({ kind: 'conflict' });
    expect(editorStore.get().draft).toBe('Host mine\n');
    await save(true);
    expect(disk).toBe('Host mine\n');

    disk = 'Host theirs\n';
    setDraft('Host mine again\n');
    await save();
    await readFile();
    expect(editorStore.get().draft).toBe('Host theirs\n');
    expect(isDirty(editorStore.get())).toBe(false);
  });

  it('keeps the draft on another failure', async () => {
    bridge.answer('ssh_config_write', () => {
      throw { kind: 'io', message: 'disk full' };
    });
    await startEditor();
    setDraft('Host x\n');
    await save();
    expect(editorStore.get().notice).toMatchObject({ kind: 'error', detail: 'disk full' });
    expect(isDirty(editorStore.get())).toBe(true);
  });

  it('reads again after a save elsewhere only while not dirty', async () => {
    await startEditor();
    disk = 'Host elsewhere\n';
    setDraft('Host mine\n');
    await configChangedElsewhere();
    expect(editorStore.get().draft).toBe('Host mine\n');
    setDraft(editorStore.get().file!.text);
    await configChangedElsewhere();
    expect(editorStore.get().draft).toBe('Host elsewhere\n');
  });

  it('picks the shown block', () => {
    expect(shownBlock([1, 3, 5], 3)).toBe(3);
    expect(shownBlock([1, 3, 5], 4)).toBe(5);
    expect(shownBlock([1, 3, 5], 9)).toBe(5);
    expect(shownBlock([], 0)).toBeNull();
  });

  it.each([
    ['    User u', '    '],
    ['\tPort', '\t'],
    ['Host a', '    '],
    ['match all', '    '],
    ['Hostname x', null],
    ['', null],
  ])('Enter after %j indents %j', (line, indent) => {
    expect(enterIndent(line)).toBe(indent);
  });
});

describe('block form', () => {
  function Harness({ initial, index }: { initial: string; index: number }) {
    const [text, setText] = useState(initial);
    return (
      <>
        <ConfigBlockForm parsed={parseSshConfig(text)} index={index} text={text} onChange={setText} />
        <pre data-testid="text">{text}</pre>
        <button type="button" onClick={() => setText('Host a\n  Port 7\n')}>
          outside edit
        </button>
      </>
    );
  }
  const shown = () => screen.getByTestId('text').textContent;

  it('refuses a failing value, keeps the typed text and takes the draft’s value again', () => {
    render(<Harness initial={'Host a\n  Port 22\n'} index={1} />);
    const port = screen.getByLabelText('Port') as HTMLInputElement;
    fireEvent.change(port, { target: { value: '99999' } });
    expect(shown()).toBe('Host a\n  Port 22\n');
    expect(port.value).toBe('99999');
    expect(screen.getByText('The port is a number from 1 to 65535. The value was not written.')).toBeTruthy();
    fireEvent.change(port, { target: { value: '2222' } });
    expect(shown()).toBe('Host a\n  Port 2222\n');
    fireEvent.click(screen.getByText('outside edit'));
    expect(port.value).toBe('7');
  });

  it.each([
    ['port', 'This parameter has its own field above.'],
    ['Host', 'Host and Match start a new block — add a block instead.'],
    ['Local-Forward', 'Latin letters and digits only.'],
  ])('refuses the new parameter %j', (key, message) => {
    render(<Harness initial={'Host a\n'} index={1} />);
    fireEvent.change(screen.getByLabelText('Parameter'), { target: { value: key } });
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    expect(screen.getByText(message)).toBeTruthy();
    expect(shown()).toBe('Host a\n');
  });

  it('appends a clean parameter and empties the inputs', () => {
    render(<Harness initial={'Host a\n    User u\n'} index={1} />);
    fireEvent.change(screen.getByLabelText('Parameter'), { target: { value: 'Compression' } });
    fireEvent.change(screen.getByLabelText('Value'), { target: { value: 'yes' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    expect(shown()).toBe('Host a\n    User u\n    Compression yes\n');
    expect((screen.getByLabelText('Parameter') as HTMLInputElement).value).toBe('');
  });

  // The key list offers only the keys the block does not name yet, however its line spells the
  // path.
  it.each([
    ['~/.ssh/id_ed25519'],
    ['"~/.ssh/id_ed25519"'],
    ['/home/u/.ssh/id_ed25519'],
    ['%d/.ssh/id_ed25519'],
    ['/home/u/.ssh\\id_ed25519'],
  ])('Add key leaves out the block’s %s', async (spelling) => {
    const key = (name: string) => ({
      name,
      privatePath: `/home/u/.ssh/${name}`,
      publicPath: `/home/u/.ssh/${name}.pub`,
      kind: 'ED25519',
      comment: `${name}@u`,
      encrypted: false,
    });
    bridge.answer('ssh_keys_list', () => ({
      dir: '/home/u/.ssh',
      keys: [key('id_ed25519'), key('id_rsa')],
      defaultComment: 'u@pc',
    }));
    render(<Harness initial={`Host a\n  IdentityFile ${spelling}\n`} index={1} />);
    await act(async () => {
      for (let i = 0; i < 4; i++) await Promise.resolve();
    });
    const offered = [...document.querySelectorAll('.key-add button.menu-item')].map((b) => b.textContent);
    expect(offered).toEqual(['id_rsa · ED25519 · id_rsa@u', 'Enter a path manually…']);
    // The value shown is known as that key.
    expect(screen.getByText('ED25519 · id_ed25519@u')).toBeTruthy();
  });

  it('names the global value that wins over the block’s own', () => {
    render(<Harness initial={'User g\nHost web\n  User w\n'} index={1} />);
    expect(
      screen.getByText('Not in effect: Global settings, line 1 sets g earlier, and OpenSSH takes the first value.'),
    ).toBeTruthy();
  });
});

describe('the save key', () => {
  it.each<[string, 'connections' | 'settings', 'config' | 'hosts', string | null, boolean]>([
    ['on the shown editor', 'connections', 'config', null, true],
    ['in another view', 'settings', 'config', null, false],
    ['on another page', 'connections', 'hosts', null, false],
    ['in a terminal', 'connections', 'config', 'xterm', false],
    ['in a dialog', 'connections', 'config', 'dialog', false],
  ])('%s', (_name, view, page, inside, applies) => {
    setPageState({ view });
    connectionsStore.set({ ...connectionsStore.get(), page });
    const host = document.createElement('div');
    if (inside === 'xterm') host.className = 'xterm';
    if (inside === 'dialog') host.setAttribute('role', 'dialog');
    const input = document.createElement('textarea');
    host.append(input);
    document.body.append(host);
    expect(editorShortcutApplies(input)).toBe(applies);
    host.remove();
  });
});

describe('in the connections view', () => {
  const settle = () =>
    act(async () => {
      for (let i = 0; i < 8; i++) await Promise.resolve();
    });
  const renderView = () => {
    resetPageState({ hosts: { configPath: '~/.ssh/config', hosts: [], warnings: [] } as never });
    hostsMetaStore.set({ doc: { version: 1, groups: [], hosts: {} } as never, error: null });
    bridge.answer('hosts_meta_set_host', () => ({ version: 1, groups: [], hosts: {} }));
    return render(
      <Tooltip.Provider>
        <ConnectionsView />
      </Tooltip.Provider>,
    );
  };

  it('adds a host through the drawer above Host *', async () => {
    renderView();
    fireEvent.click(screen.getAllByRole('button', { name: 'New host' })[0]);
    const drawer = await screen.findByRole('dialog');
    await settle();
    const patterns = within(drawer).getByLabelText('Host name and patterns');
    fireEvent.change(patterns, { target: { value: 'db' } });
    fireEvent.click(within(drawer).getByRole('button', { name: /^Save/ }));
    await settle();
    expect(disk).toBe('Host a\n  User u\n\nHost db\n\nHost *\n  Port 22\n');
    expect(currentNotices().map((n) => n.text)).toContain('Host db added');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('asks before closing a dirty drawer; Keep editing leaves it as it was', async () => {
    renderView();
    fireEvent.click(screen.getAllByRole('button', { name: 'New host' })[0]);
    const drawer = await screen.findByRole('dialog');
    await settle();
    const save = within(drawer).getByRole('button', { name: /^Save/ }) as HTMLButtonElement;
    expect(save.disabled).toBe(false);
    fireEvent.change(within(drawer).getByLabelText('User (User)'), { target: { value: 'me' } });
    fireEvent.click(within(drawer).getByRole('button', { name: 'Cancel' }));
    const ask = await screen.findByRole('alertdialog');
    expect(within(ask).getByText('Close without saving?')).toBeTruthy();
    fireEvent.click(within(ask).getByRole('button', { name: 'Keep editing' }));
    await settle();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect((screen.getByLabelText('User (User)') as HTMLInputElement).value).toBe('me');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Discard changes' }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(commands()).not.toContain('ssh_config_write');
  });

  // Each field keeps the last value that passed its check in the draft while it shows the one
  // that failed: a save then would write a value the form no longer shows.
  const openDrawer = async () => {
    renderView();
    fireEvent.click(screen.getAllByRole('button', { name: 'New host' })[0]);
    const drawer = await screen.findByRole('dialog');
    await settle();
    return drawer;
  };
  const openEditor = async () => {
    window.localStorage.setItem('connections.page', '"config"');
    renderView();
    await settle();
    fireEvent.change(screen.getByLabelText('User (User)'), { target: { value: 'v' } });
    return document.querySelector<HTMLElement>('.config-editor')!;
  };
  const saveButton = (scope: HTMLElement) => fireEvent.click(within(scope).getByRole('button', { name: /^Save/ }));
  const saveKey = (scope: HTMLElement) => fireEvent.keyDown(scope, { key: 's', ctrlKey: true });
  it.each<[string, () => Promise<HTMLElement>, string | RegExp, string, (scope: HTMLElement) => void]>([
    ['the drawer’s Save, the name emptied', openDrawer, 'Host name and patterns', '', saveButton],
    ['the drawer’s save key, the name negated only', openDrawer, 'Host name and patterns', '!web', saveKey],
    ['the drawer’s Save, a port out of range', openDrawer, 'Port', '99999', saveButton],
    ['the drawer’s Save, a tag with a tab', openDrawer, /^Tags/, 'db\tx', saveButton],
    ['the editor page’s Save, a port out of range', openEditor, 'Port', '0', saveButton],
    ['the editor page’s save key, a user with a space', openEditor, 'User (User)', 'a b', saveKey],
  ])('%s writes nothing and takes the user to the field', async (_case, open, label, value, press) => {
    const scope = await open();
    const field = within(scope).getByLabelText(label);
    fireEvent.change(field, { target: { value } });
    press(scope);
    await settle();
    expect(commands()).not.toContain('ssh_config_write');
    expect(scope.isConnected).toBe(true);
    expect(document.activeElement).toBe(field);
    expect(field.getAttribute('aria-invalid')).toBe('true');
  });

  const refusal = { kind: 'other', message: '/home/u/.ssh/config holds a NUL character', cause: 'textHasNul' };
  it.each<[string, () => Promise<void>]>([
    [
      'the editor page',
      async () => {
        window.localStorage.setItem('connections.page', '"config"');
        renderView();
      },
    ],
    [
      'the host drawer',
      async () => {
        renderView();
        bridge.answer('ssh_config_read', () => {
          throw refusal;
        });
        fireEvent.click(screen.getAllByRole('button', { name: 'New host' })[0]);
      },
    ],
  ])('draws a failed read in %s in the language in force', async (_where, open) => {
    bridge.answer('ssh_config_read', () => {
      throw refusal;
    });
    await open();
    await settle();
    const line = (text: string) => screen.getByText(text, { selector: '.error-line' });
    expect(line('~/.ssh/config was not read. The file holds a NUL character, so it is not text.')).toBeTruthy();
    act(() => setLanguage('ru'));
    expect(line('~/.ssh/config не прочитан. В файле есть символ NUL — это не текст.')).toBeTruthy();
    // The core's own words stay under it, to copy.
    expect(screen.getByText(refusal.message).hasAttribute('data-selectable')).toBe(true);
  });

  // Each case is a run of edits in the editor's form, then Save: the text written is exactly the
  // file with the lines the user changed, where they stood.
  type Step = ['type', string, string] | ['revert'];
  const file0 = [
    'Host web',
    '    Port 2222',
    '    # the jump box answers here',
    '    HostName 10.0.0.5',
    '    User admin',
    '',
    'Host *',
    '    ServerAliveInterval 30',
    '',
  ].join('\n');
  const withLines = (change: Record<string, string>) =>
    file0
      .split('\n')
      .map((line) => change[line] ?? line)
      .join('\n');
  it.each<[string, Step[], string]>([
    [
      'Port emptied and typed again stays above the comment and HostName',
      [
        ['type', 'Port', ''],
        ['type', 'Port', '2200'],
      ],
      withLines({ '    Port 2222': '    Port 2200' }),
    ],
    [
      'HostName emptied, User changed, HostName typed again stays under the comment',
      [
        ['type', 'Address (HostName)', ''],
        ['type', 'User (User)', 'root'],
        ['type', 'Address (HostName)', '10.0.0.6'],
      ],
      withLines({ '    HostName 10.0.0.5': '    HostName 10.0.0.6', '    User admin': '    User root' }),
    ],
    [
      'Port and User emptied, then typed again in the other order, each go back to their line',
      [
        ['type', 'Port', ''],
        ['type', 'User (User)', ''],
        ['type', 'User (User)', 'admin'],
        ['type', 'Port', '2200'],
      ],
      withLines({ '    Port 2222': '    Port 2200' }),
    ],
    [
      'Revert after emptying the name lets the next edit save',
      [['type', 'Host name and patterns', ''], ['type', 'User (User)', 'root'], ['revert'], ['type', 'Port', '2200']],
      withLines({ '    Port 2222': '    Port 2200' }),
    ],
    [
      'Revert after a refused port shows the file’s port and saves the next edit',
      [['type', 'Port', '99999'], ['type', 'User (User)', 'root'], ['revert'], ['type', 'User (User)', 'deploy']],
      withLines({ '    User admin': '    User deploy' }),
    ],
  ])('%s', async (_case, steps, saved) => {
    disk = file0;
    window.localStorage.setItem('connections.page', '"config"');
    renderView();
    await settle();
    const editor = document.querySelector<HTMLElement>('.config-editor')!;
    for (const step of steps) {
      if (step[0] === 'revert') fireEvent.click(within(editor).getByRole('button', { name: 'Revert changes' }));
      else fireEvent.change(within(editor).getByLabelText(step[1]), { target: { value: step[2] } });
      await settle();
    }
    // Every field shows the draft: none holds a value that was refused before a revert.
    const fields = within(editor).getAllByRole('textbox') as HTMLInputElement[];
    expect(fields.filter((f) => f.getAttribute('aria-invalid') === 'true').map((f) => f.id)).toEqual([]);
    expect((within(editor).getByLabelText('Host name and patterns') as HTMLInputElement).value).toBe('web');
    fireEvent.click(within(editor).getByRole('button', { name: /^Save/ }));
    await settle();
    expect(disk).toBe(saved);
  });

  it('names the file in its header as the user writes it, the full path in the tooltip', async () => {
    window.localStorage.setItem('connections.page', '"config"');
    setHomeFolder('/home/u');
    try {
      renderView();
      await settle();
      const header = document.querySelector<HTMLElement>('.config-path')!;
      expect(header.textContent).toBe('~/.ssh/config');
      expect(header.title).toBe('/home/u/.ssh/config');
    } finally {
      setHomeFolder(null);
    }
  });

  it('reads the file again each time it comes into sight, and says why it could not', async () => {
    window.localStorage.setItem('connections.page', '"config"');
    let refusal: { kind: string; message: string; cause?: string } | null = {
      kind: 'other',
      message: '/home/u/.ssh/config holds a NUL character',
      cause: 'textHasNul',
    };
    bridge.answer('ssh_config_read', () => {
      if (refusal) throw refusal;
      return file(disk);
    });
    renderView();
    await settle();
    const nav = within(screen.getByRole('navigation'));
    const reason = () => document.querySelector('.config-editor .error-line')?.textContent ?? null;
    expect(reason()).toBe('~/.ssh/config was not read. The file holds a NUL character, so it is not text.');
    const steps: [{ kind: string; message: string; cause: string; sizeLimit?: number } | null, string | null][] = [
      [
        { kind: 'other', message: '/home/u/.ssh/config is not UTF-8 text', cause: 'textNotUtf8' },
        '~/.ssh/config was not read. The file is not text in UTF-8 encoding.',
      ],
      [
        {
          kind: 'other',
          message: '/home/u/.ssh/config is larger than 1024 KiB',
          cause: 'fileTooLarge',
          sizeLimit: 1024 * 1024,
        },
        '~/.ssh/config was not read. The file is larger than 1024 KiB.',
      ],
      [null, null],
    ];
    for (const [next, words] of steps) {
      fireEvent.click(nav.getByRole('button', { name: 'Hosts' }));
      refusal = next;
      act(() => connectionsStore.set({ ...connectionsStore.get(), page: 'config' }));
      await settle();
      expect(reason()).toBe(words);
    }
    expect((screen.getByLabelText('User (User)') as HTMLInputElement).value).toBe('u');
  });

  it('keeps a hidden editor’s draft and marks the hosts entry', async () => {
    window.localStorage.setItem('connections.page', '"config"');
    renderView();
    await settle();
    const port = screen.getByLabelText('Port');
    fireEvent.change(port, { target: { value: '2022' } });
    fireEvent.click(within(screen.getByRole('navigation')).getByRole('button', { name: 'Hosts' }));
    expect(screen.getByTitle('~/.ssh/config has unsaved changes')).toBeTruthy();
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    await settle();
    expect(commands()).not.toContain('ssh_config_write');
  });
});
