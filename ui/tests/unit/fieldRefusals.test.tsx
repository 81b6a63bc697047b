// Refusals shown on the field they concern: one message in the language in force (never the
// core's English beside or instead of it), the field marked aria-invalid and focused, and nothing
// further asked of the core. A folder name in use reads the same on this computer and on a server,
// however differently the two systems word it.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { PaneDialogView } from '../../src/files/PaneDialogs';
import { PaneController } from '../../src/files/pane';
import type { PaneDialog } from '../../src/files/pane';
import { setPreference as setLanguage, type Language } from '../../src/i18n/locale';
import type { DirEntry } from '../../src/lib/types';
import { applySyncStatus } from '../../src/sync/store';
import { SyncSection } from '../../src/sync/SyncSection';
import { installHost, removeBridges, type FakeBridge } from './fakeBridge';
import { stubResizeObserver } from './resizeObserver';
import { resetSyncViews, status } from './syncFixtures';

const folder = (path: string): DirEntry => ({
  name: path.slice(path.lastIndexOf('/') + 1),
  path,
  kind: 'directory',
  size: 0,
  modified: null,
  hidden: false,
  readonly: false,
  mode: null,
  linkTarget: null,
  targetKind: null,
  unreachable: false,
});
const listing = { path: '/home/me', parent: '/home', entries: [folder('/home/me/docs'), folder('/home/me/old')] };

let bridge: FakeBridge;
let panes: PaneController[] = [];

beforeEach(() => {
  stubResizeObserver();
  resetSyncViews();
  bridge = installHost()
    .answer('fs_home', () => '/home/me')
    .answer('fs_volumes', () => [])
    .answer('fs_list', () => listing)
    .answer('fs_watch', () => 0)
    .answer('sftp_home', () => '/home/me')
    .answer('sftp_list', () => listing)
    // How each system refuses a name in use: the local one with its own error text after the
    // path, the server side in the core's words.
    .answer('fs_create_dir', (args) => {
      throw { kind: 'alreadyExists', message: `${args.parent}/${args.name}: File exists` };
    })
    .answer('sftp_create_dir', (args) => {
      throw { kind: 'alreadyExists', message: `already exists: ${args.parent}/${args.name}` };
    })
    .answer('fs_rename', () => {
      throw { kind: 'alreadyExists', message: 'already exists: /home/me/old' };
    })
    .answer('sync_devices', () => [])
    .answer('sync_state', () => status({ status: 'idle' }))
    .answer('sync_change_password', () => {
      throw { kind: 'wrongPassword', message: 'wrong password or recovery phrase' };
    })
    .answer('sync_unlock', () => {
      throw { kind: 'wrongPassword', message: 'wrong password or recovery phrase' };
    });
});

afterEach(() => {
  for (const pane of panes) pane.dispose();
  panes = [];
  cleanup();
  removeBridges();
  act(() => setLanguage('en'));
});

async function paneDialog(source: 'local' | 'sftp', dialog: PaneDialog): Promise<ReactElement> {
  const pane = new PaneController(
    0,
    source === 'local' ? { kind: 'local' } : { kind: 'sftp', alias: 'box', sessionId: 0 },
  );
  panes.push(pane);
  await pane.start();
  return <PaneDialogView pane={pane} dialog={dialog} />;
}

function type(label: string, value: string) {
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
}

interface Refusal {
  open: () => Promise<ReactElement>;
  // Fills in and submits, in the language's own labels.
  act: (language: Language) => void;
  field: Record<Language, string> | (() => HTMLElement);
  message: Record<Language, string>;
  sent: string[];
  // The core's own words, which the page does not show here.
  raw?: string;
}

const nameTaken = {
  en: 'An item with this name already exists in this folder.',
  ru: 'Объект с таким именем уже есть в этой папке.',
};
const nameLabel = { en: 'Name', ru: 'Имя' };
const create = { en: 'Create', ru: 'Создать' };

function submitName(name: string, button: Record<Language, string>) {
  return (language: Language) => {
    type(nameLabel[language], name);
    fireEvent.click(screen.getByRole('button', { name: button[language] }));
  };
}

const refusals: [string, Refusal][] = [
  [
    'a new folder named like one on this computer',
    {
      open: () => paneDialog('local', { type: 'newFolder' }),
      act: submitName('docs', create),
      field: nameLabel,
      message: nameTaken,
      sent: ['fs_create_dir'],
      raw: 'File exists',
    },
  ],
  [
    'a new folder named like one on the server',
    {
      open: () => paneDialog('sftp', { type: 'newFolder' }),
      act: submitName('docs', create),
      field: nameLabel,
      message: nameTaken,
      sent: ['sftp_create_dir'],
      raw: 'already exists: /home/me/docs',
    },
  ],
  [
    'a rename onto a name in use',
    {
      open: () => paneDialog('local', { type: 'rename', entry: folder('/home/me/docs') }),
      act: submitName('old', { en: 'Rename', ru: 'Переименовать' }),
      field: nameLabel,
      message: nameTaken,
      sent: ['fs_rename'],
      raw: 'already exists: /home/me/old',
    },
  ],
  [
    'a name the dialog refuses itself',
    {
      open: () => paneDialog('local', { type: 'newFolder' }),
      act: (language) => {
        type(nameLabel[language], 'a/b');
        fireEvent.submit(screen.getByLabelText(nameLabel[language]).closest('form')!);
      },
      field: nameLabel,
      message: { en: "The name can't contain “/”", ru: 'Имя не может содержать «/»' },
      sent: [],
    },
  ],
  [
    'a wrong current sync password',
    {
      open: async () => {
        applySyncStatus(status({ status: 'idle' }));
        return <SyncSection />;
      },
      act: (language) => {
        const texts = {
          en: ['Change password', 'Current password', 'New password', 'Repeat new password'],
          ru: ['Сменить пароль', 'Текущий пароль', 'Новый пароль', 'Повторите новый пароль'],
        }[language];
        fireEvent.click(screen.getByRole('button', { name: texts[0] }));
        type(texts[1], 'violet tundra mosaic');
        type(texts[2], 'amber quartz lantern');
        type(texts[3], 'amber quartz lantern');
        fireEvent.click(screen.getByRole('dialog').querySelector('button[type="submit"]')!);
      },
      field: { en: 'Current password', ru: 'Текущий пароль' },
      message: { en: 'This is not the current sync password.', ru: 'Это не текущий пароль синхронизации.' },
      sent: ['sync_change_password'],
      raw: 'wrong password or recovery phrase',
    },
  ],
  [
    'a wrong sync password to unlock with',
    {
      open: async () => {
        bridge.answer('sync_state', () => status({ status: 'locked' }));
        applySyncStatus(status({ status: 'locked' }));
        return <SyncSection />;
      },
      act: (language) => {
        type({ en: 'Sync password', ru: 'Пароль синхронизации' }[language], 'not the password');
        fireEvent.submit(document.querySelector('.unlock-form')!);
      },
      field: { en: 'Sync password', ru: 'Пароль синхронизации' },
      message: { en: 'This is not the sync password.', ru: 'Это не пароль синхронизации.' },
      // A refused command reads the vault's state again.
      sent: ['sync_unlock', 'sync_state'],
      raw: 'wrong password or recovery phrase',
    },
  ],
  [
    'a wrong recovery phrase to unlock with',
    {
      open: async () => {
        bridge.answer('sync_state', () => status({ status: 'locked' }));
        applySyncStatus(status({ status: 'locked' }));
        return <SyncSection />;
      },
      act: (language) => {
        fireEvent.click(
          screen.getByRole('radio', { name: { en: 'Recovery phrase', ru: 'Фраза восстановления' }[language] }),
        );
        fireEvent.change(document.querySelector('.unlock-form textarea')!, {
          target: { value: Array.from({ length: 24 }, () => 'abandon').join(' ') },
        });
        fireEvent.submit(document.querySelector('.unlock-form')!);
      },
      field: () => document.querySelector<HTMLElement>('.unlock-form textarea')!,
      message: {
        en: 'This is not the recovery phrase of this vault.',
        ru: 'Это не фраза восстановления этого хранилища.',
      },
      sent: ['sync_unlock', 'sync_state'],
      raw: 'wrong password or recovery phrase',
    },
  ],
];

describe('a refusal on its field', () => {
  it.each(
    refusals.flatMap(([name, refusal]) =>
      (['en', 'ru'] as const).map((language) => [name, language, refusal] as const),
    ),
  )('%s (%s): one message, the field marked and focused', async (_name, language, refusal) => {
    act(() => setLanguage(language));
    render(await refusal.open());
    await act(async () => {});
    const before = bridge.calls.length;
    refusal.act(language);
    await act(async () => {});
    const field =
      typeof refusal.field === 'function' ? refusal.field() : screen.getByLabelText(refusal.field[language]);
    const lines = [...document.querySelectorAll('.error-line')].map((line) => line.textContent);
    expect(lines).toEqual([refusal.message[language]]);
    expect(field.getAttribute('aria-invalid')).toBe('true');
    expect(document.activeElement).toBe(field);
    if (refusal.raw) expect(document.body.textContent).not.toContain(refusal.raw);
    expect(bridge.calls.slice(before).map((call) => call.command)).toEqual(refusal.sent);
  });

  it('clears a name in use once another name is typed', async () => {
    render(await paneDialog('sftp', { type: 'newFolder' }));
    await act(async () => submitName('docs', create)('en'));
    expect(screen.getByLabelText('Name').getAttribute('aria-invalid')).toBe('true');
    type('Name', 'docs2');
    expect(screen.getByLabelText('Name').getAttribute('aria-invalid')).toBe('false');
    expect(document.querySelector('.error-line')).toBeNull();
  });
});
