// Rejections in words: the kind's text when the base dictionary has one, else the fallback; the
// core's message, or a plain rejection's own text, as the detail.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { languageStore, type Language } from '../../src/i18n/locale';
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

// The path a long folder name makes: the core keeps 400 characters of a message and cuts the rest,
// here the very words that say why.
const longPath = `/home/u/${'deep-folder-name/'.repeat(30)}.ssh/config`;
const cutMessage = `${longPath} holds a NUL character`.slice(0, 400) + '…';

describe('a cause', () => {
  // The core's cause codes for failures whose kind alone does not say why; the English message
  // stays the detail, whatever it says.
  it.each([
    [
      { kind: 'other', message: '/home/u/.ssh/config holds a NUL character', cause: 'textHasNul' },
      'The file holds a NUL character, so it is not text.',
      'В файле есть символ NUL — это не текст.',
    ],
    [
      { kind: 'other', message: cutMessage, cause: 'textHasNul' },
      'The file holds a NUL character, so it is not text.',
      'В файле есть символ NUL — это не текст.',
    ],
    [
      { kind: 'other', message: '/home/u/.ssh/config is not UTF-8 text', cause: 'textNotUtf8' },
      'The file is not text in UTF-8 encoding.',
      'Файл — не текст в кодировке UTF-8.',
    ],
    [
      {
        kind: 'other',
        message: '/home/u/.ssh/config: larger than 1024 KiB',
        cause: 'fileTooLarge',
        sizeLimit: 1048576,
      },
      'The file is larger than 1024 KiB.',
      'Файл больше 1024 КиБ.',
    ],
    [
      { kind: 'other', message: 'could not open the browser: Operation not supported', cause: 'browserNotOpened' },
      'The browser did not open.',
      'Браузер не открылся.',
    ],
    [
      { kind: 'other', message: 'sign-in listener: Too many open files', cause: 'listenerFailed' },
      'Pellmora could not open a local port for the browser to answer on.',
      'Pellmora не смог открыть на этом компьютере порт, на который браузер вернёт ответ.',
    ],
    [
      { kind: 'other', message: 'the sign-in was refused: server_error', cause: 'signInRefused' },
      'The Ternwick page refused the sign-in.',
      'Страница Ternwick отказала во входе.',
    ],
    [
      { kind: 'other', message: 'the browser returned no authorization code', cause: 'noSignInCode' },
      'The browser came back without a sign-in code.',
      'Браузер вернулся без кода входа.',
    ],
    [
      { kind: 'other', message: 'the server returned an empty token', cause: 'unreadableAnswer' },
      'The Ternwick server gave an answer Pellmora does not understand.',
      'Сервер Ternwick дал ответ, который Pellmora не понимает.',
    ],
    // GIO's own words for a computer with no browser set are "Operation not supported".
    [
      { kind: 'other', message: 'could not open the browser: Operation not supported', cause: 'noBrowser' },
      'No web browser is set to open links on this computer.',
      'На этом компьютере не выбран браузер для открытия ссылок.',
    ],
    [
      {
        kind: 'notSupported',
        message: 'updating from a plain http server is not supported yet',
        cause: 'plainHttpServer',
      },
      "The server's address starts with http://, and updates are only taken over https.",
      'Адрес сервера начинается с http://, а обновления загружаются только по https.',
    ],
    [
      { kind: 'connect', message: 'could not connect to web:22: Connection refused', cause: 'connectionRefused' },
      'The server refused the connection: nothing accepts connections on that port.',
      'Сервер отклонил соединение: на этом порту никто не принимает подключения.',
    ],
    [
      { kind: 'connect', message: 'could not connect to web:22: timed out', cause: 'connectionTimedOut' },
      'The server did not answer in time.',
      'Сервер не ответил вовремя.',
    ],
    [
      { kind: 'connect', message: 'could not connect to 10.9.9.9:22: No route to host', cause: 'hostUnreachable' },
      "The server's address cannot be reached from this computer.",
      'Адрес сервера недоступен с этого компьютера.',
    ],
    [
      { kind: 'connect', message: 'could not connect to nohost:22: Name or service not known', cause: 'hostNotFound' },
      "The server's name was not found — check the address.",
      'Имя сервера не найдено — проверьте адрес.',
    ],
    // The English wording alone says nothing to the page.
    [
      { kind: 'other', message: '/home/u/.ssh/config holds a NUL character' },
      'The operation failed.',
      'Операция не удалась.',
    ],
    // A cause the page does not know, or a size the record lacks, leaves the kind's own text.
    [{ kind: 'io', message: 'x', cause: 'fromTheFuture' }, 'Input/output error.', 'Ошибка ввода-вывода.'],
    [
      { kind: 'other', message: 'x: too large', cause: 'fileTooLarge' },
      'The operation failed.',
      'Операция не удалась.',
    ],
  ])('%j', (rejection, english, russian) => {
    inLanguage('en');
    expect(describeError(rejection)).toEqual({ text: english, detail: rejection.message });
    inLanguage('ru');
    expect(describeError(rejection)).toEqual({ text: russian, detail: rejection.message });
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
