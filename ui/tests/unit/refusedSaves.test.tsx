// A save the page refuses, in every form that saves, from every way of asking: the form sends
// nothing to the core, the field at fault shows its reason in the user's language, is marked as
// showing a problem, and takes the focus, wherever the user asked from.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { Tooltip } from 'radix-ui';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { HostEditorDrawer } from '../../src/config/HostEditorDrawer';
import { closeDrawer } from '../../src/config/hostEditor';
import { closeHostEditor, openHostEditor } from '../../src/connections/pages';
import { DiagnosticsPage } from '../../src/diag/DiagnosticsPage';
import { resetDiagStore, setDiagForm } from '../../src/diag/store';
import { EMPTY_META } from '../../src/hosts/helpers';
import { hostsMetaStore } from '../../src/hosts/meta';
import { en } from '../../src/i18n/dictionaries/en';
import { ru, type Dictionary } from '../../src/i18n/dictionaries/ru';
import { setPreference as setLanguage } from '../../src/i18n/locale';
import { currentNotices, dismissNotice } from '../../src/lib/notices';
import { HostDialogs } from '../../src/pages/HostDialogs';
import { SnippetsPage } from '../../src/pages/SnippetsPage';
import { initialWtStore, openWtEditor, wtStore } from '../../src/wt/store';
import { WtProfileEditor } from '../../src/wt/WtProfileEditor';
import { installHost, removeBridges, type FakeBridge } from './fakeBridge';
import { resetPageState } from './pageState';
import { stubResizeObserver } from './resizeObserver';
import { wtState } from './wtFixtures';

let bridge: FakeBridge;

const config = 'Host web\n  HostName 10.0.0.1\n  User deploy\n';
const file = { path: '/home/u/.ssh/config', text: config, exists: true, lineEnding: 'lf' };
const doc = { version: 1, updatedAt: 0, groups: [], hosts: { web: { ...EMPTY_META, tags: ['prod'] } } };

beforeEach(() => {
  stubResizeObserver();
  bridge = installHost()
    .answer('ssh_config_read', () => file)
    .answer('ssh_keys', () => ({ keys: [], dir: '/home/u/.ssh' }))
    .answer('ssh_hosts', () => ({ hosts: [], warnings: [] }))
    .answer('snippets_list', () => [])
    .answer('diag_runs', () => []);
  resetPageState();
  resetDiagStore();
  hostsMetaStore.set({ doc: structuredClone(doc), error: null });
  wtStore.set({ ...initialWtStore(), data: wtState() });
});

afterEach(() => {
  act(() => {
    closeHostEditor();
    closeDrawer();
  });
  cleanup();
  resetDiagStore();
  removeBridges();
  for (const notice of currentNotices()) dismissNotice(notice.id);
});

// Every command that would write what a form holds.
const WRITES = [
  'ssh_config_write',
  'hosts_meta_set_host',
  'hosts_meta_set_groups',
  'snippets_save',
  'diag_ping',
  'diag_tcp',
];

const type = (field: HTMLElement, value: string) => fireEvent.change(field, { target: { value } });
const byId = (id: string) => () => document.getElementById(id)!;
const drawer = () => within(screen.getByRole('dialog'));
const drawerSave = (t: Dictionary) => () => drawer().getByRole('button', { name: new RegExp(`^${t.common.save}`) });

// Opens the drawer on the host web and waits for its form.
async function editWeb() {
  render(<HostEditorDrawer />);
  act(() => openHostEditor({ mode: 'edit', alias: 'web' }));
  await waitFor(() => expect(document.getElementById('cfg-patterns')).not.toBeNull());
}

async function newSnippet(t: Dictionary) {
  render(
    <Tooltip.Provider>
      <SnippetsPage />
    </Tooltip.Provider>,
  );
  const add = await screen.findAllByRole('button', { name: t.snippets.new });
  await waitFor(() => expect((add[0] as HTMLButtonElement).disabled).toBe(false));
  fireEvent.click(add[0]);
  await screen.findByRole('dialog');
}

interface Case {
  form: string;
  trigger: 'Save' | 'Ctrl+S' | 'Enter';
  field: string;
  language: 'en' | 'ru';
  // Shows the form with the field at fault; answers the field and where the user asks from.
  arrange: (t: Dictionary) => Promise<{ wrong: () => HTMLElement; from: () => HTMLElement }>;
  save?: (t: Dictionary) => () => HTMLElement;
  message: string;
}

const cases: Case[] = [
  {
    form: 'host drawer, existing host',
    trigger: 'Ctrl+S',
    field: 'name emptied, asked from User',
    language: 'en',
    arrange: async () => {
      await editWeb();
      type(byId('cfg-patterns')(), '');
      return { wrong: byId('cfg-patterns'), from: byId('cfg-user') };
    },
    message: 'Enter at least one name or pattern.',
  },
  {
    form: 'host drawer, existing host',
    trigger: 'Save',
    field: 'name emptied',
    language: 'ru',
    arrange: async () => {
      await editWeb();
      type(byId('cfg-patterns')(), '');
      return { wrong: byId('cfg-patterns'), from: byId('cfg-hostname') };
    },
    save: drawerSave,
    message: 'Укажите хотя бы одно имя или шаблон.',
  },
  {
    form: 'host drawer, existing host',
    trigger: 'Enter',
    field: 'name emptied, asked from User',
    language: 'ru',
    arrange: async () => {
      await editWeb();
      type(byId('cfg-patterns')(), '');
      return { wrong: byId('cfg-patterns'), from: byId('cfg-user') };
    },
    message: 'Укажите хотя бы одно имя или шаблон.',
  },
  {
    form: 'host drawer, existing host',
    trigger: 'Enter',
    field: 'a bad port, asked from HostName',
    language: 'en',
    arrange: async () => {
      await editWeb();
      type(byId('cfg-port')(), '99999');
      return { wrong: byId('cfg-port'), from: byId('cfg-hostname') };
    },
    message: 'The port is a number from 1 to 65535. The value was not written.',
  },
  {
    form: 'host drawer, existing host',
    trigger: 'Ctrl+S',
    field: 'only a wildcard for a name',
    language: 'ru',
    arrange: async () => {
      await editWeb();
      type(byId('cfg-patterns')(), 'web-*');
      return { wrong: byId('cfg-patterns'), from: byId('cfg-hostname') };
    },
    message: 'Введите имя хоста.',
  },
  {
    form: 'host drawer, existing host',
    trigger: 'Save',
    field: 'a tag of 33 characters',
    language: 'en',
    arrange: async (t) => {
      await editWeb();
      const tags = () => drawer().getByRole('textbox', { name: t.hosts.meta.tags });
      type(tags(), `prod, ${'x'.repeat(33)}`);
      fireEvent.blur(tags());
      return { wrong: tags, from: byId('cfg-user') };
    },
    save: drawerSave,
    message: 'A tag can be at most 32 characters long.',
  },
  {
    form: 'host drawer, new host',
    trigger: 'Ctrl+S',
    field: 'a tag of 40 characters, asked from the notes',
    language: 'ru',
    arrange: async (t) => {
      render(<HostEditorDrawer />);
      act(() => openHostEditor({ mode: 'new' }));
      const tags = () => drawer().getByRole('textbox', { name: t.hosts.meta.tags });
      await waitFor(() => tags());
      type(tags(), 'ы'.repeat(40));
      return { wrong: tags, from: () => drawer().getByRole('textbox', { name: t.hosts.meta.notes }) };
    },
    message: 'Тег может быть не длиннее 32 символов.',
  },
  {
    form: 'snippet',
    trigger: 'Ctrl+S',
    field: 'no name, asked from the command box',
    language: 'en',
    arrange: async (t) => {
      await newSnippet(t);
      const dialog = within(screen.getByRole('dialog'));
      type(dialog.getByRole('textbox', { name: t.snippets.command }), 'uptime');
      return {
        wrong: () => dialog.getByRole('textbox', { name: t.snippets.name }),
        from: () => dialog.getByRole('textbox', { name: t.snippets.command }),
      };
    },
    message: 'Give the snippet a name.',
  },
  {
    form: 'snippet',
    trigger: 'Ctrl+S',
    field: 'no command, asked from the description',
    language: 'ru',
    arrange: async (t) => {
      await newSnippet(t);
      const dialog = within(screen.getByRole('dialog'));
      type(dialog.getByRole('textbox', { name: t.snippets.name }), 'status');
      return {
        wrong: () => dialog.getByRole('textbox', { name: t.snippets.command }),
        from: () => dialog.getAllByRole('textbox').at(-1)!,
      };
    },
    message: 'Команда не может быть пустой.',
  },
  {
    form: 'group',
    trigger: 'Ctrl+S',
    field: 'name emptied, asked from a colour',
    language: 'en',
    arrange: async (t) => {
      render(
        <HostDialogs
          request={{ kind: 'group', groupId: null, assign: null }}
          hosts={[]}
          counts={new Map()}
          onClose={() => {}}
        />,
      );
      const dialog = within(await screen.findByRole('dialog'));
      type(dialog.getByRole('textbox', { name: t.hosts.group.name }), ' ');
      return {
        wrong: () => dialog.getByRole('textbox', { name: t.hosts.group.name }),
        from: () => dialog.getByRole('radio', { name: t.colors.red }),
      };
    },
    message: 'Enter a name.',
  },
  {
    form: 'Windows Terminal profile',
    trigger: 'Ctrl+S',
    field: 'font size 100, asked from the font',
    language: 'ru',
    arrange: async (t) => {
      render(<WtProfileEditor />);
      act(() => openWtEditor({ profile: null, host: null }));
      const dialog = within(await screen.findByRole('dialog'));
      type(dialog.getByLabelText(t.wt.editor.size), '100');
      return {
        wrong: () => dialog.getByLabelText(t.wt.editor.size),
        from: () => dialog.getByLabelText(t.wt.editor.font),
      };
    },
    message: 'Размер — число от 4 до 72.',
  },
  {
    form: 'diagnostics',
    trigger: 'Save',
    field: 'Packets 0',
    language: 'en',
    arrange: async (t) => {
      setDiagForm({ tab: 'ping', target: 'box' });
      render(<DiagnosticsPage />);
      const count = () => screen.getByLabelText(t.diag.options.count);
      type(count(), '0');
      fireEvent.blur(count());
      return { wrong: count, from: () => screen.getByLabelText(t.diag.target.label) };
    },
    save: (t) => () => screen.getByRole('button', { name: t.diag.actions.start }),
    message: 'Packets: at least 1. To check without a limit, turn on “Continuous”.',
  },
  {
    form: 'diagnostics',
    trigger: 'Enter',
    field: 'Packets 0, asked from the target',
    language: 'ru',
    arrange: async (t) => {
      setDiagForm({ tab: 'ping', target: 'box' });
      render(<DiagnosticsPage />);
      const count = () => screen.getByLabelText(t.diag.options.count);
      type(count(), '0');
      fireEvent.keyDown(count(), { key: 'Enter' });
      return { wrong: count, from: () => screen.getByLabelText(t.diag.target.label) };
    },
    message: 'Пакетов: не меньше 1. Чтобы проверка шла без ограничения, включите «Непрерывно».',
  },
  {
    form: 'diagnostics',
    trigger: 'Enter',
    field: 'TCP port 70000',
    language: 'ru',
    arrange: async (t) => {
      setDiagForm({ tab: 'tcp', target: 'box' });
      render(<DiagnosticsPage />);
      const port = () => screen.getByLabelText(t.diag.options.port);
      type(port(), '70000');
      return { wrong: port, from: () => screen.getByLabelText(t.diag.target.label) };
    },
    message: 'Порт: от 1 до 65 535.',
  },
  {
    form: 'diagnostics',
    trigger: 'Save',
    field: 'a target with a “!”',
    language: 'en',
    arrange: async (t) => {
      setDiagForm({ tab: 'tcp', target: 'web!' });
      render(<DiagnosticsPage />);
      return {
        wrong: () => screen.getByLabelText(t.diag.target.label),
        from: () => screen.getByLabelText(t.diag.options.attempts),
      };
    },
    save: (t) => () => screen.getByRole('button', { name: t.diag.actions.start }),
    message: 'Only Latin letters, digits and . : _ [ ] - are allowed.',
  },
  {
    form: 'diagnostics',
    trigger: 'Save',
    field: 'the first of a bad target and 0 packets',
    language: 'ru',
    arrange: async (t) => {
      setDiagForm({ tab: 'ping', target: '-box' });
      render(<DiagnosticsPage />);
      type(screen.getByLabelText(t.diag.options.count), '0');
      return {
        wrong: () => screen.getByLabelText(t.diag.target.label),
        from: () => screen.getByLabelText(t.diag.options.count),
      };
    },
    save: (t) => () => screen.getByRole('button', { name: t.diag.actions.start }),
    message: 'Цель не может начинаться с «-».',
  },
];

describe('a refused save', () => {
  it.each(cases.map((c) => [c.form, c.trigger, c.field, c.language, c] as const))(
    '%s, %s, %s (%s): names the fault on the field, marks it, focuses it and writes nothing',
    async (_form, trigger, _field, language, c) => {
      act(() => setLanguage(language));
      const t = (language === 'en' ? en : ru) as Dictionary;
      const { wrong, from } = await c.arrange(t);
      // The form as the user sees it before asking: every field's mark drawn.
      await act(async () => {});
      act(() => from().focus());
      expect(document.activeElement).toBe(from());
      if (trigger === 'Save') fireEvent.click(c.save!(t)());
      else if (trigger === 'Ctrl+S') fireEvent.keyDown(from(), { key: 's', ctrlKey: true });
      else fireEvent.keyDown(from(), { key: 'Enter' });

      await waitFor(() => expect(document.activeElement).toBe(wrong()));
      expect(wrong().getAttribute('aria-invalid')).toBe('true');
      expect(screen.getByText(c.message)).toBeTruthy();
      await act(async () => {});
      expect(bridge.calls.filter((call) => WRITES.includes(call.command))).toEqual([]);
    },
  );
});
