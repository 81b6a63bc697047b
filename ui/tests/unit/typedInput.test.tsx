// Typed input is never thrown away unasked: in every dialog that takes typed input, Escape and
// Cancel close at once while nothing was typed, and ask first once something was; "Keep editing"
// keeps the dialog and the text, "Discard" closes it and writes nothing. In both languages.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { Tooltip } from 'radix-ui';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { PaneDialogView } from '../../src/files/PaneDialogs';
import { PaneController } from '../../src/files/pane';
import { en } from '../../src/i18n/dictionaries/en';
import { ru, type Dictionary } from '../../src/i18n/dictionaries/ru';
import { setPreference as setLanguage } from '../../src/i18n/locale';
import type { DirEntry } from '../../src/lib/types';
import { currentNotices, dismissNotice } from '../../src/lib/notices';
import { HostDialogs } from '../../src/pages/HostDialogs';
import { KeychainPage } from '../../src/pages/KeychainPage';
import { SnippetsPage } from '../../src/pages/SnippetsPage';
import { SyncSection } from '../../src/sync/SyncSection';
import { applySyncStatus } from '../../src/sync/store';
import { initialWtStore, openWtEditor, wtStore } from '../../src/wt/store';
import { WtProfileEditor } from '../../src/wt/WtProfileEditor';
import { installHost, removeBridges, type FakeBridge } from './fakeBridge';
import { resetPageState } from './pageState';
import { stubResizeObserver } from './resizeObserver';
import { resetSyncViews, status } from './syncFixtures';
import { wtState } from './wtFixtures';
import { settle } from './settle';

let bridge: FakeBridge;
let panes: PaneController[];

const type = (field: HTMLElement, value: string) => fireEvent.change(field, { target: { value } });

beforeEach(() => {
  stubResizeObserver();
  panes = [];
  resetPageState();
  resetSyncViews();
  bridge = installHost()
    .answer('snippets_list', () => [])
    .answer('ssh_hosts', () => ({ hosts: [], warnings: [] }))
    .answer('ssh_keys_list', () => ({ dir: '/home/u/.ssh', keys: [], defaultComment: 'u@box' }))
    .answer('sync_devices', () => [])
    .answer('org_list', () => [])
    .answer('fs_home', () => '/home/me')
    .answer('fs_list', () => ({ path: '/home/me', entries: [], parent: '/home' }))
    .answer('fs_watch', () => new Promise(() => {}));
  wtStore.set({ ...initialWtStore(), data: wtState() });
});

afterEach(() => {
  for (const pane of panes) pane.dispose();
  cleanup();
  removeBridges();
  for (const notice of currentNotices()) dismissNotice(notice.id);
});

// The commands that would keep what a dialog holds.
const WRITES = [
  'snippets_save',
  'hosts_meta_set_groups',
  'ssh_key_generate',
  'sync_setup',
  'sync_change_password',
  'sync_reset_vault',
  'wt_profile_save',
  'fs_create_dir',
  'fs_rename',
  'fs_chmod',
];

interface Opened {
  // The dialog's field the user types into.
  field: () => HTMLElement;
  // Whether the dialog went.
  closed: () => boolean;
}

interface Case {
  form: string;
  language: 'en' | 'ru';
  open: (t: Dictionary) => Promise<Opened>;
  typed: string;
}

// The dialog went with its field. (While the question is asked, the dialog under it is hidden
// from the reader, and so is its name.)
function typedInto(field: HTMLElement): Opened {
  return { field: () => field, closed: () => !field.isConnected };
}

const folder: DirEntry = {
  name: 'notes.txt',
  path: '/home/me/notes.txt',
  kind: 'file',
  size: 5,
  modified: 0,
  hidden: false,
  readonly: false,
  mode: 0o644,
  linkTarget: null,
  targetKind: null,
} as DirEntry;

async function paneDialog(dialog: Parameters<typeof PaneDialogView>[0]['dialog']): Promise<PaneController> {
  const pane = new PaneController(0, { kind: 'local' });
  panes.push(pane);
  await pane.start();
  act(() => pane.openDialog(dialog));
  render(<PaneDialogView pane={pane} dialog={dialog} />);
  return pane;
}

const cases: Case[] = [
  {
    form: 'new snippet',
    language: 'en',
    typed: 'status',
    open: async (t) => {
      render(
        <Tooltip.Provider>
          <SnippetsPage />
        </Tooltip.Provider>,
      );
      const add = await screen.findAllByRole('button', { name: t.snippets.new });
      await waitFor(() => expect((add[0] as HTMLButtonElement).disabled).toBe(false));
      fireEvent.click(add[0]);
      const dialog = within(await screen.findByRole('dialog', { name: t.snippets.newTitle }));
      return typedInto(dialog.getByRole('textbox', { name: t.snippets.name }));
    },
  },
  {
    form: 'new group',
    language: 'ru',
    typed: 'Базы',
    open: async (t) => {
      let closed = false;
      render(
        <HostDialogs
          request={{ kind: 'group', groupId: null, assign: null }}
          hosts={[]}
          counts={new Map()}
          onClose={() => {
            closed = true;
          }}
        />,
      );
      const dialog = within(await screen.findByRole('dialog'));
      return { field: () => dialog.getByRole('textbox', { name: t.hosts.group.name }), closed: () => closed };
    },
  },
  {
    form: 'key generation',
    language: 'en',
    typed: 'deploy key',
    open: async (t) => {
      render(<KeychainPage />);
      await settle();
      fireEvent.click(screen.getAllByRole('button', { name: t.keys.page.create })[0]);
      const dialog = within(await screen.findByRole('dialog', { name: t.keys.generate.title }));
      return typedInto(dialog.getByRole('textbox', { name: t.keys.generate.comment }));
    },
  },
  {
    form: 'sync set-up',
    language: 'ru',
    typed: 'violet tundra',
    open: async (t) => {
      applySyncStatus(status({ status: 'noVault' }));
      render(<SyncSection />);
      fireEvent.click(screen.getByRole('button', { name: t.sync.banner.setup }));
      const dialog = within(await screen.findByRole('dialog', { name: t.sync.setup.title }));
      return typedInto(dialog.getByLabelText(t.sync.unlock.passwordLabel));
    },
  },
  {
    form: 'sync password change',
    language: 'en',
    typed: 'old password',
    open: async (t) => {
      applySyncStatus(status({ status: 'idle' }));
      render(<SyncSection />);
      fireEvent.click(screen.getAllByRole('button', { name: t.sync.security.change })[0]);
      const dialog = within(await screen.findByRole('dialog', { name: t.sync.security.changeTitle }));
      return typedInto(dialog.getByLabelText(t.sync.security.current));
    },
  },
  {
    form: 'Windows Terminal profile',
    language: 'ru',
    typed: 'Прод',
    open: async (t) => {
      render(<WtProfileEditor />);
      act(() => openWtEditor({ profile: null, host: null }));
      const dialog = within(await screen.findByRole('dialog'));
      return {
        field: () => dialog.getByLabelText(t.wt.editor.menuName),
        closed: () => wtStore.get().editor === null,
      };
    },
  },
  {
    form: 'new folder',
    language: 'en',
    typed: 'reports',
    open: async (t) => {
      const pane = await paneDialog({ type: 'newFolder' });
      const dialog = within(await screen.findByRole('dialog'));
      return {
        field: () => dialog.getByRole('textbox', { name: t.files.dialogs.name }),
        closed: () => pane.state.dialog === null,
      };
    },
  },
  {
    form: 'permissions',
    language: 'ru',
    typed: '600',
    open: async (t) => {
      const pane = await paneDialog({ type: 'permissions', entry: folder });
      const dialog = within(await screen.findByRole('dialog', { name: t.files.dialogs.permissions }));
      return { field: () => dialog.getByRole('textbox'), closed: () => pane.state.dialog === null };
    },
  },
];

function question(t: Dictionary) {
  return screen.queryByRole('alertdialog', { name: t.forms.discard.title });
}

function leave(how: 'Escape' | 'Cancel', t: Dictionary, field: HTMLElement) {
  if (how === 'Escape') {
    fireEvent.keyDown(field, { key: 'Escape' });
    return;
  }
  const dialog = field.closest<HTMLElement>('[role="dialog"]')!;
  fireEvent.click(within(dialog).getAllByRole('button', { name: t.common.cancel }).at(-1)!);
}

describe('typed input in a dialog', () => {
  for (const how of ['Escape', 'Cancel'] as const) {
    it.each(cases.map((c) => [c.form, c.language, c] as const))(
      `%s (%s): ${how} closes an untouched dialog at once, and asks once something was typed`,
      async (_form, language, c) => {
        act(() => setLanguage(language));
        const t = (language === 'en' ? en : ru) as Dictionary;

        const untouched = await c.open(t);
        leave(how, t, untouched.field());
        await settle();
        expect(question(t)).toBeNull();
        expect(untouched.closed()).toBe(true);
        cleanup();
        for (const pane of panes.splice(0)) pane.dispose();

        const opened = await c.open(t);
        type(opened.field(), c.typed);
        leave(how, t, opened.field());
        await settle();
        const asked = question(t);
        expect(asked).not.toBeNull();
        expect(asked!.textContent).toContain(t.forms.discard.text);
        expect(opened.closed()).toBe(false);

        fireEvent.click(within(asked!).getByRole('button', { name: t.forms.discard.keep }));
        await settle();
        expect(question(t)).toBeNull();
        expect(opened.closed()).toBe(false);
        expect((opened.field() as HTMLInputElement).value).toBe(c.typed);

        leave(how, t, opened.field());
        await settle();
        fireEvent.click(within(question(t)!).getByRole('button', { name: t.forms.discard.discard }));
        await settle();
        expect(opened.closed()).toBe(true);
        expect(bridge.calls.filter((call) => WRITES.includes(call.command))).toEqual([]);
      },
    );
  }
});
