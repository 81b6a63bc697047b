// Rejections, log entries and unread config files in words: the kind's or cause's text in the
// language in force, every cause the core can send said in both languages with its values and
// without the core's English; the core's message, or a plain rejection's own text, as the detail.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

import type { MessageValues } from '../../src/i18n/format';
import { languageStore, type Language } from '../../src/i18n/locale';
import { lookup } from '../../src/i18n/lookup';
import { syncLogDetail, syncLogSentence, unreadConfigLine } from '../../src/lib/causeWords';
import type { SyncLogEntry } from '../../src/lib/types';
import {
  describeError,
  describeSshError,
  errorLine,
  isErrorRecord,
  showErrorNotice,
  showFailureNotice,
} from '../../src/lib/errors';
import { setHomeFolder } from '../../src/lib/homeFolder';
import { currentNotices, dismissNotice } from '../../src/lib/notices';

function inLanguage(locale: Language) {
  languageStore.set({ preference: locale, locale });
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  for (const notice of currentNotices()) dismissNotice(notice.id);
  vi.useRealTimers();
  inLanguage('ru');
});

describe('describeError', () => {
  it.each([
    [
      'en',
      { kind: 'notFound', message: 'no such file: /x' },
      { text: 'File or folder not found — it may have been deleted or moved.', detail: 'no such file: /x' },
    ],
    [
      'ru',
      { kind: 'notFound', message: 'no such file: /x' },
      { text: 'Файл или папка не найдены — возможно, их уже удалили или переместили.', detail: 'no such file: /x' },
    ],
    [
      'en',
      { kind: 'busy', message: 'still reading' },
      { text: 'The previous request is still running — try again in a moment.', detail: 'still reading' },
    ],
    [
      'en',
      { kind: 'other', message: 'background task failed: x' },
      { text: 'The operation failed.', detail: 'background task failed: x' },
    ],
    ['en', { kind: 'fromTheFuture', message: 'm' }, { text: 'The operation failed.', detail: 'm' }],
    // Names every object has are not kinds.
    ['en', { kind: 'constructor', message: 'm' }, { text: 'The operation failed.', detail: 'm' }],
    ['en', { kind: 'toString', message: 'm' }, { text: 'The operation failed.', detail: 'm' }],
    [
      'en',
      'command fs_list missing required key path',
      { text: 'The operation failed.', detail: 'command fs_list missing required key path' },
    ],
    [
      'ru',
      'command fs_list missing required key path',
      { text: 'Операция не удалась.', detail: 'command fs_list missing required key path' },
    ],
    ['en', new TypeError('x is not a function'), { text: 'The operation failed.', detail: 'x is not a function' }],
    ['en', { kind: 'notFound' }, { text: 'The operation failed.', detail: '[object Object]' }],
    ['en', null, { text: 'The operation failed.', detail: 'null' }],
  ] as const)('%s: %j', (locale, rejection, described) => {
    inLanguage(locale);
    expect(describeError(rejection)).toEqual(described);
  });

  it('takes a record only with both kind and message', () => {
    expect(isErrorRecord({ kind: 'io', message: '' })).toBe(true);
    expect(isErrorRecord({ kind: 'io' })).toBe(false);
    expect(isErrorRecord('io')).toBe(false);
    expect(isErrorRecord(null)).toBe(false);
  });
});

// What the core can send, from its own contract.
const contract = JSON.parse(readFileSync(resolve(__dirname, '../../contract/commands.json'), 'utf8')) as {
  errorCauses: string[];
  logCauses: { cause: string; values: string[] }[];
  unreadConfigCauses: string[];
};

const HOME = '/home/u';
// Words the core's English messages below are made of; none may stand in a Russian sentence.
const ENGLISH_WORDS = ['refused', 'because', 'reader', 'Permission', 'denied', 'could', 'write'];
const ENGLISH_MESSAGE = `${HOME}/.ssh/config: the reader refused it because it could not write`;

function words(language: Language, text: string): string {
  return `${language}: ${text}`;
}

// A sentence the page says: every value put in, no English of the core's message and no absolute
// path in Russian, and the two languages saying different things.
function expectWorded(english: string, russian: string) {
  for (const text of [english, russian]) expect(text, text).not.toMatch(/\{\s*[A-Za-z_]\w*\s*\}/);
  for (const word of ENGLISH_WORDS) expect(words('ru', russian)).not.toContain(word);
  expect(words('ru', russian)).not.toContain(`${HOME}/`);
  expect(russian).not.toBe(english);
  expect(russian).toMatch(/[а-яё]/i);
}

// The values a cause's words need, as the core's record carries them.
const CAUSE_FIELDS: Record<string, Record<string, unknown>> = {
  fileTooLarge: { sizeLimit: 1048576 },
  answerTooLarge: { sizeLimit: 67108864 },
  missingValue: { keyword: 'user' },
  badPort: { value: 'eighty' },
};

describe('every cause the core sends', () => {
  beforeEach(() => setHomeFolder(HOME));
  afterEach(() => setHomeFolder(null));

  it.each(contract.errorCauses)("error cause %s is said in both languages, not by the core's English", (cause) => {
    const rejection = { kind: 'other', message: ENGLISH_MESSAGE, cause, ...CAUSE_FIELDS[cause] };
    inLanguage('en');
    const english = describeError(rejection);
    inLanguage('ru');
    const russian = describeError(rejection);
    // The cause's own words, not the kind's fallback; the English message is only the detail.
    expect(english.text).not.toBe('The operation failed.');
    expect(russian.text).not.toBe('Операция не удалась.');
    expect(russian.detail).toBe(ENGLISH_MESSAGE);
    expectWorded(english.text, russian.text);
    for (const value of ['user', 'eighty', '1024']) {
      if (english.text.includes(value)) expect(russian.text).toContain(value);
    }
  });

  it.each(contract.logCauses)('log cause $cause is said in both languages with its values', ({ cause, values }) => {
    const named = Object.fromEntries(
      values
        .filter((name) => name !== 'error')
        .map((name) => [name, name === 'path' || name === 'file' ? `${HOME}/.ssh/${name}-x` : `v-${name}`]),
    );
    const entry: SyncLogEntry = {
      at: 0,
      level: 'error',
      message: ENGLISH_MESSAGE,
      cause,
      values: named,
      ...(values.includes('error')
        ? { error: { kind: 'permissionDenied', message: `${HOME}/.ssh/id: Permission denied` } }
        : {}),
    };
    const english = syncLogSentence(entry, (key, v) => lookup('en', key, v));
    const russian = syncLogSentence(entry, (key, v) => lookup('ru', key, v));
    expect(english).not.toBe(ENGLISH_MESSAGE);
    expectWorded(english, russian);
    // Each value shows where the English shows it, a file under the home folder as ~/….
    for (const [name, value] of Object.entries(named)) {
      if (name === 'reasons') continue;
      const shown = value.startsWith(`${HOME}/`) ? `~${value.slice(HOME.length)}` : value;
      expect(english, name).toContain(shown);
      expect(russian, name).toContain(shown);
    }
    if (values.includes('error')) {
      expect(english).toContain('Access denied.');
      expect(russian).toContain('Нет доступа.');
      expect(syncLogDetail(entry)).toBe(`${HOME}/.ssh/id: Permission denied`);
    }
  });

  it.each(contract.unreadConfigCauses)('an unread config file of cause %s is named and said why', (cause) => {
    const unread = {
      file: `${HOME}/.ssh/a.conf`,
      cause,
      values: { kind: 'permissionDenied', size: '256', count: '1024', pattern: 'x*y', user: 'deploy' },
    };
    const english = unreadConfigLine(unread, (key, v) => lookup('en', key, v));
    const russian = unreadConfigLine(unread, (key, v) => lookup('ru', key, v));
    expect(english).toBeDefined();
    expect(russian).toBeDefined();
    if (cause === 'more') return;
    expect(russian).toMatch(/^~\/\.ssh\/a\.conf: /);
    expectWorded(english!, russian!);
  });

  it('words an old entry, or a cause this page does not know, by its stored text', () => {
    const old: SyncLogEntry = { at: 0, level: 'info', message: 'web: получено с другого устройства' };
    const future: SyncLogEntry = { at: 0, level: 'info', message: 'web: teleported', cause: 'teleported' };
    for (const language of ['en', 'ru'] as const) {
      const t = (key: string, v?: MessageValues) => lookup(language, key, v);
      expect(syncLogSentence(old, t)).toBe(old.message);
      expect(syncLogSentence(future, t)).toBe(future.message);
    }
    expect(syncLogDetail(old)).toBeUndefined();
  });
});

describe('a cause the page cannot use', () => {
  // The English wording alone says nothing to the page; a cause it does not know, or a size the
  // record lacks, leaves the kind's own text.
  it.each([
    [
      { kind: 'other', message: '/home/u/.ssh/config holds a NUL character' },
      'The operation failed.',
      'Операция не удалась.',
    ],
    [{ kind: 'io', message: 'x', cause: 'fromTheFuture' }, 'Input/output error.', 'Ошибка ввода-вывода.'],
    [
      { kind: 'other', message: 'x: too large', cause: 'fileTooLarge' },
      'The operation failed.',
      'Операция не удалась.',
    ],
    [{ kind: 'invalidName', message: 'm', cause: 'missingValue' }, 'Invalid name.', 'Недопустимое имя.'],
  ])('%j', (rejection, english, russian) => {
    inLanguage('en');
    expect(describeError(rejection)).toEqual({ text: english, detail: rejection.message });
    inLanguage('ru');
    expect(describeError(rejection)).toEqual({ text: russian, detail: rejection.message });
  });

  it('keeps the cause of a message the core cut short', () => {
    const longPath = `/home/u/${'deep-folder-name/'.repeat(30)}.ssh/config`;
    const cut = `${longPath} holds a NUL character`.slice(0, 400) + '…';
    inLanguage('ru');
    expect(describeError({ kind: 'other', message: cut, cause: 'textHasNul' }).text).toBe(
      describeError({ kind: 'other', message: 'short', cause: 'textHasNul' }).text,
    );
  });
});

// A failure about one file names it before its reason, under the home folder as "~/…".
describe('a file the core names', () => {
  afterEach(() => setHomeFolder(null));

  it.each([
    [
      'under the home folder',
      { kind: 'permissionDenied', message: '/home/u/.ssh/id_a: Permission denied', path: '/home/u/.ssh/id_a' },
      '~/.ssh/id_a: Access denied. Not enough permissions for this file or folder.',
      '~/.ssh/id_a: Нет доступа. Не хватает прав на этот файл или папку.',
    ],
    [
      'with a cause',
      { kind: 'io', message: '/home/u/.ssh/config: Is a directory', path: '/home/u/.ssh/config', cause: 'isFolder' },
      '~/.ssh/config: This is a folder, not a file.',
      '~/.ssh/config: Это папка, а не файл.',
    ],
    [
      'the home folder itself',
      { kind: 'notADirectory', message: 'not a folder: /home/u', path: '/home/u' },
      '~: This is not a folder.',
      '~: Это не папка.',
    ],
    [
      'beside the home folder, with a name it starts',
      { kind: 'notFound', message: '/home/user/x: No such file or directory', path: '/home/user/x' },
      '/home/user/x: File or folder not found — it may have been deleted or moved.',
      '/home/user/x: Файл или папка не найдены — возможно, их уже удалили или переместили.',
    ],
    [
      'outside it',
      { kind: 'readOnly', message: '/etc/ssh/x: Read-only file system', path: '/etc/ssh/x' },
      '/etc/ssh/x: The drive is read-only.',
      '/etc/ssh/x: Диск доступен только для чтения.',
    ],
    // A line of the config that ssh refuses, with the keyword or value the words quote.
    [
      'a line without its value',
      {
        kind: 'invalidName',
        message: '/home/u/.ssh/config:2: no argument after keyword "user"',
        cause: 'missingValue',
        path: '/home/u/.ssh/config',
        line: 2,
        keyword: 'user',
      },
      '~/.ssh/config, line 2: user has no value, so ssh refuses the whole file.',
      '~/.ssh/config, строка 2: У user нет значения, поэтому ssh не принимает весь файл.',
    ],
    [
      'a port that is none',
      {
        kind: 'invalidName',
        message: '/home/u/.ssh/conf.d/a:7: Port "eighty" is not a port number',
        cause: 'badPort',
        path: '/home/u/.ssh/conf.d/a',
        line: 7,
        value: 'eighty',
      },
      '~/.ssh/conf.d/a, line 7: Port eighty is not a port number from 1 to 65535 or a service name, so ssh refuses the whole file.',
      '~/.ssh/conf.d/a, строка 7: Port eighty — не номер порта от 1 до 65535 и не имя службы, поэтому ssh не принимает весь файл.',
    ],
    // Without the value its words quote, the cause's words are not used.
    [
      'a line without its value, the keyword not told',
      { kind: 'invalidName', message: 'm', cause: 'missingValue', path: '/home/u/.ssh/config', line: 2 },
      '~/.ssh/config, line 2: Invalid name.',
      '~/.ssh/config, строка 2: Недопустимое имя.',
    ],
    [
      'a skipped Match block',
      {
        kind: 'other',
        message: '/home/u/.ssh/config:4: Match blocks are not supported and were skipped',
        cause: 'matchSkipped',
        path: '/home/u/.ssh/config',
        line: 4,
      },
      '~/.ssh/config, line 4: Match blocks are not supported; this one was skipped.',
      '~/.ssh/config, строка 4: Блоки Match не поддерживаются; этот пропущен.',
    ],
  ])('%s', (_name, rejection, english, russian) => {
    setHomeFolder('/home/u');
    inLanguage('en');
    expect(describeError(rejection)).toEqual({ text: english, detail: rejection.message });
    inLanguage('ru');
    expect(describeError(rejection)).toEqual({ text: russian, detail: rejection.message });
  });

  it('is named in full while the home folder is not known, and a root home shortens nothing', () => {
    inLanguage('en');
    const rejection = { kind: 'notFound', message: 'm', path: '/root/.ssh/config' };
    expect(describeError(rejection).text).toMatch(/^\/root\/\.ssh\/config: /);
    setHomeFolder('/');
    expect(describeError(rejection).text).toMatch(/^\/root\/\.ssh\/config: /);
    setHomeFolder('/root/');
    expect(describeError(rejection).text).toMatch(/^~\/\.ssh\/config: /);
  });
});

describe('describeSshError', () => {
  it.each([
    [
      { kind: 'authFailed', message: 'all methods failed' },
      { text: 'The server accepted none of the keys and passwords.', detail: 'all methods failed' },
    ],
    [
      { kind: 'notConnected', message: 'SSH session 0 is not connected' },
      { text: 'The SSH session is closed. Connect again.', detail: 'SSH session 0 is not connected' },
    ],
    [
      { kind: 'notSupported', message: 'ProxyJump is not supported yet' },
      { text: 'This connection setting is not supported yet.', detail: 'ProxyJump is not supported yet' },
    ],
    [
      { kind: 'ssh', message: 'kex failed' },
      { text: 'SSH protocol error.', detail: 'kex failed' },
    ],
    [
      { kind: 'notFound', message: '/x' },
      { text: 'File or folder not found — it may have been deleted or moved.', detail: '/x' },
    ],
    ['plain text', { text: 'The operation failed.', detail: 'plain text' }],
    // Why a connection failed says more than its kind.
    [
      { kind: 'connect', message: 'could not connect to web:22: Connection refused', cause: 'connectionRefused' },
      {
        text: 'The server refused the connection: nothing accepts connections on that port.',
        detail: 'could not connect to web:22: Connection refused',
      },
    ],
    [
      { kind: 'connect', message: 'could not connect to web:22: Protocol error' },
      { text: 'Could not connect to the server.', detail: 'could not connect to web:22: Protocol error' },
    ],
  ])('%j', (rejection, described) => {
    inLanguage('en');
    expect(describeSshError(rejection)).toEqual(described);
  });
});

describe('errorLine', () => {
  it('joins text and detail with one blank, or gives the text alone', () => {
    inLanguage('en');
    expect(errorLine({ kind: 'io', message: 'disk on fire' })).toBe('Input/output error. disk on fire');
    expect(errorLine({ kind: 'io', message: '' })).toBe('Input/output error.');
    expect(errorLine({ kind: 'ssh', message: 'x' }, describeSshError)).toBe('SSH protocol error. x');
  });

  it("keeps the core's English message out of a line in another language", () => {
    inLanguage('ru');
    expect(errorLine({ kind: 'io', message: 'disk on fire' })).toBe('Ошибка ввода-вывода.');
    expect(errorLine({ kind: 'ssh', message: 'x' }, describeSshError)).toBe('Ошибка протокола SSH.');
  });
});

describe('showErrorNotice', () => {
  it('shows nothing for a cancelled operation', () => {
    showErrorNotice({ kind: 'cancelled', message: 'cancelled by the user' });
    showErrorNotice({ kind: 'cancelled', message: 'cancelled by the user' }, describeSshError);
    expect(currentNotices()).toEqual([]);
  });

  it("says what did not happen, then why, with the core's message as the detail", () => {
    inLanguage('ru');
    showFailureNotice('Не удалось открыть ссылку', {
      kind: 'other',
      message: 'could not open the browser: Operation not supported',
      cause: 'noBrowser',
    });
    showFailureNotice('Не удалось открыть ссылку', { kind: 'cancelled', message: 'cancelled by the user' });
    expect(currentNotices().map(({ tone, text, reason, detail }) => ({ tone, text, reason, detail }))).toEqual([
      {
        tone: 'error',
        text: 'Не удалось открыть ссылку',
        reason: 'На этом компьютере не выбран браузер для открытия ссылок.',
        detail: 'could not open the browser: Operation not supported',
      },
    ]);
  });

  it('pushes an error notice, with the detail only when there is one', () => {
    inLanguage('en');
    showErrorNotice({ kind: 'timeout', message: 'after 30 s' });
    showErrorNotice({ kind: 'authFailed', message: '' }, describeSshError);
    expect(currentNotices().map(({ tone, text, detail }) => ({ tone, text, detail }))).toEqual([
      { tone: 'error', text: 'The operation timed out.', detail: 'after 30 s' },
      { tone: 'error', text: 'The server accepted none of the keys and passwords.', detail: undefined },
    ]);
  });
});
