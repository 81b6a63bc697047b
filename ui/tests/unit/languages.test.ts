// The interface languages: the language in force and its preference, lookup with the message
// formatter (placeholders, plural choices and the faults they tolerate), and the number, date
// and collation functions of the two languages.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import {
  compareText,
  formatDate,
  formatDateTime,
  formatDayMonth,
  formatFixed,
  formatLongDate,
  formatMessage,
  formatNumber,
  formatTime,
  formatTimeSeconds,
} from '../../src/i18n/format';
import { LOCALE_STORAGE_KEY, languageStore, setPreference, startLanguage, type Language } from '../../src/i18n/locale';
import { errorKindText, lookup, translate } from '../../src/i18n/lookup';

function browserLanguage(language: string): void {
  Object.defineProperty(navigator, 'language', { configurable: true, get: () => language });
}

// A page load with this stored preference (none when undefined) and this browser language.
function load(stored: string | undefined, browser: string): { preference: string; locale: Language } {
  window.localStorage.clear();
  if (stored !== undefined) window.localStorage.setItem(LOCALE_STORAGE_KEY, stored);
  browserLanguage(browser);
  startLanguage();
  return languageStore.get();
}

function browserChangesTo(language: string): void {
  browserLanguage(language);
  window.dispatchEvent(new Event('languagechange'));
}

beforeEach(() => load(undefined, 'en-US'));
afterEach(() => load('ru', 'en-US'));

describe('the edge cases of the languages', () => {
  const cases: Array<[string, () => unknown, unknown]> = [
    ['hosts.count of 1 in Russian', () => lookup('ru', 'hosts.count', { count: 1 }), '1 хост'],
    ['hosts.count of 3 in Russian', () => lookup('ru', 'hosts.count', { count: 3 }), '3 хоста'],
    ['hosts.count of 5 in Russian', () => lookup('ru', 'hosts.count', { count: 5 }), '5 хостов'],
    ['hosts.count of 21 in Russian', () => lookup('ru', 'hosts.count', { count: 21 }), '21 хост'],
    ['hosts.count of 1.5 in Russian takes "other"', () => lookup('ru', 'hosts.count', { count: 1.5 }), '1,5 хоста'],
    ['hosts.count of 1 in English', () => lookup('en', 'hosts.count', { count: 1 }), '1 host'],
    ['hosts.count of 5 in English', () => lookup('en', 'hosts.count', { count: 5 }), '5 hosts'],
    ['1500 in an English plural branch is grouped', () => lookup('en', 'hosts.count', { count: 1500 }), '1,500 hosts'],
    [
      '1500 in a Russian plural branch is grouped with a no-break space',
      () => lookup('ru', 'hosts.count', { count: 1500 }),
      '1\u00a0500 хостов',
    ],
    [
      '1500 through a plain placeholder is not formatted',
      () => lookup('ru', 'terminal.statusBar.uptime.days', { count: 1500 }),
      '1500 дн.',
    ],
    ['a placeholder without a value stays', () => lookup('en', 'shell.closeTerminal', {}), 'Close terminal {label}'],
    [
      'a plural block without its value stays',
      () => lookup('en', 'hosts.count'),
      '{count, plural, one {# host} other {# hosts}}',
    ],
    [
      'a plural block whose value is no number stays',
      () => lookup('en', 'hosts.count', { count: 'several' }),
      '{count, plural, one {# host} other {# hosts}}',
    ],
    [
      'an unclosed brace keeps the rest as written',
      () => formatMessage('en', 'Moved {count} of {total', { count: 1, total: 2 }),
      'Moved 1 of {total',
    ],
    [
      '"#" outside a plural block is text',
      () => lookup('en', 'diag.report.probeLost', { seq: 7, time: '10:00:01' }),
      '#7  10:00:01  no answer',
    ],
    [
      'blanks inside the braces',
      () =>
        formatMessage('en', '{ alias }: {  count ,plural,  one {# host} other {# hosts} }', { alias: 'web', count: 2 }),
      'web: 2 hosts',
    ],
    ['a stored "de" reads as "system"', () => load('de', 'ru-RU'), { preference: 'system', locale: 'ru' }],
    ['the browser language ru-RU gives Russian', () => load(undefined, 'ru-RU').locale, 'ru'],
    ['the browser language uk-UA gives English', () => load(undefined, 'uk-UA').locale, 'en'],
    ['an empty browser language gives English', () => load(undefined, '').locale, 'en'],
    ['" RU " is trimmed and lower-cased', () => load(undefined, ' RU ').locale, 'ru'],
    [
      'choosing "system" stores "system", which reads back as "system"',
      () => {
        load('en', 'ru-RU');
        setPreference('system');
        const stored = window.localStorage.getItem(LOCALE_STORAGE_KEY);
        return [stored, load(stored ?? undefined, 'ru-RU')];
      },
      ['system', { preference: 'system', locale: 'ru' }],
    ],
    [
      'under "system" a change of the browser language switches the interface',
      () => {
        load('system', 'en-US');
        browserChangesTo('ru-RU');
        return [languageStore.get().locale, document.documentElement.lang];
      },
      ['ru', 'ru'],
    ],
    [
      'under "ru" a change of the browser language changes nothing',
      () => {
        load('ru', 'ru-RU');
        browserChangesTo('uk-UA');
        return [languageStore.get().locale, document.documentElement.lang];
      },
      ['ru', 'ru'],
    ],
    [
      'setting the same preference twice notifies once',
      () => {
        load('system', 'en-US');
        const heard = vi.fn();
        const stop = languageStore.subscribe(heard);
        setPreference('ru');
        setPreference('ru');
        stop();
        return heard.mock.calls.length;
      },
      1,
    ],
    [
      'a new preference that keeps the language still notifies',
      () => {
        load(undefined, 'en-US');
        const heard = vi.fn();
        const stop = languageStore.subscribe(heard);
        setPreference('en');
        stop();
        return [heard.mock.calls.length, languageStore.get()];
      },
      [1, { preference: 'en', locale: 'en' }],
    ],
    ['errorKindText of "other" is nothing', () => errorKindText('other'), undefined],
    [
      'errorKindText of "busy" in English',
      () => {
        setPreference('en');
        return errorKindText('busy');
      },
      'The previous request is still running — try again in a moment.',
    ],
    [
      'the English text of uptime days is a plural choice',
      () => lookup('en', 'terminal.statusBar.uptime.days', { count: 2 }),
      '2 days',
    ],
  ];

  it.each(cases)('%s', (_, run, expected) => {
    expect(run()).toEqual(expected);
  });
});

describe('a storage that cannot be written', () => {
  it('does not keep the choice, which still holds for the page', () => {
    load(undefined, 'en-US');
    const write = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    });
    setPreference('ru');
    write.mockRestore();
    expect([
      languageStore.get(),
      document.documentElement.lang,
      window.localStorage.getItem(LOCALE_STORAGE_KEY),
    ]).toEqual([{ preference: 'ru', locale: 'ru' }, 'ru', null]);
  });
});

describe('formatMessage', () => {
  const plural = '{n, plural, =0 {no files} one {# file} other {# files}}';
  it.each([
    ['an exact branch wins over the category', plural, { n: 0 }, 'no files'],
    [
      'an exact branch matches a count given as text',
      '{n, plural, =1 {just one} one {# one} other {#}}',
      { n: '1' },
      'just one',
    ],
    ['a count given as text is a number', plural, { n: ' 3 ' }, '3 files'],
    ['a text of blanks is no number', plural, { n: '  ' }, plural],
    ['an infinite count is no number', plural, { n: Infinity }, plural],
    ['a boolean is no number', plural, { n: true }, plural],
    ['at most two fraction digits', plural, { n: 1.2345 }, '1.23 files'],
    ['selectors may stand on separate lines', '{n, plural,\n  one {# file}\n  other {# files}\n}', { n: 1 }, '1 file'],
    [
      'the branch is formatted again',
      '{n, plural, one {# file in {dir}} other {# files in {dir}}}',
      { n: 2, dir: '/tmp' },
      '2 files in /tmp',
    ],
    [
      'a nested choice takes its own value',
      '{n, plural, other {# in {m, plural, one {one folder} other {folders}}}}',
      { n: 2, m: 1 },
      '2 in one folder',
    ],
    [
      'an unknown selector fails the whole choice',
      '{n, plural, one {# file} lots {# files}}',
      { n: 2 },
      '{n, plural, one {# file} lots {# files}}',
    ],
    [
      'text between branches fails the choice',
      '{n, plural, one {a}, other {b}}',
      { n: 2 },
      '{n, plural, one {a}, other {b}}',
    ],
    ['an empty choice fails', 'x {n, plural, } y', { n: 2 }, 'x {n, plural, } y'],
    [
      'without "other" or the category the choice fails',
      '{n, plural, one {# file}}',
      { n: 5 },
      '{n, plural, one {# file}}',
    ],
    ['"=" takes whole numbers written in decimal only', '{n, plural, =1 {one exactly} other {#}}', { n: 1.5 }, '1.5'],
    [
      'a branch left open keeps the rest',
      'a {n, plural, one {b} other {c}',
      { n: 1 },
      'a {n, plural, one {b} other {c}',
    ],
    ['something else in braces stays', '{a b} {} {1x} {x,y}', { a: 1, x: 2 }, '{a b} {} {1x} {x,y}'],
    ['a value of a name every object has is not taken from the prototype', '{constructor}', {}, '{constructor}'],
    ['a text without braces is unchanged', 'plain # text', { n: 1 }, 'plain # text'],
    ['a value is put in as text', '{name} ({n})', { name: 'web', n: 1234.5 }, 'web (1234.5)'],
  ])('%s', (_, text, values, expected) => {
    expect(formatMessage('en', text, values)).toBe(expected);
  });

  it('chooses the Russian categories one, few, many and other', () => {
    const text = '{n, plural, one {one} few {few} many {many} other {other}}';
    expect([1, 2, 5, 11, 22, 25, 101, 0.5].map((n) => formatMessage('ru', text, { n }))).toEqual([
      'one',
      'few',
      'many',
      'many',
      'few',
      'many',
      'one',
      'other',
    ]);
  });
});

describe('the formatting functions', () => {
  const moment = new Date(2025, 0, 7, 9, 5, 3);
  it.each([
    ['formatNumber', () => formatNumber(0.5, { style: 'percent' }, 'ru'), '50\u00a0%'],
    ['formatNumber', () => formatNumber(12345.678, undefined, 'en'), '12,345.678'],
    ['formatFixed', () => formatFixed(1.5, 2, 'ru'), '1,50'],
    ['formatFixed', () => formatFixed(1.456, 1, 'en'), '1.5'],
    ['formatDateTime', () => formatDateTime(moment, 'ru'), '07.01.2025, 09:05'],
    ['formatDateTime', () => formatDateTime(moment.getTime(), 'en'), '01/07/2025, 09:05'],
    ['formatDate', () => formatDate(moment, 'ru'), '07.01.2025'],
    ['formatDayMonth', () => formatDayMonth(moment, 'en'), '01/07'],
    ['formatTime', () => formatTime(new Date(2025, 0, 7, 0, 5), 'en'), '00:05'],
    ['formatTimeSeconds', () => formatTimeSeconds(moment, 'ru'), '09:05:03'],
    ['formatLongDate', () => formatLongDate(moment, 'en'), 'January 7, 2025'],
    ['formatLongDate', () => formatLongDate(moment, 'ru'), '7 января 2025 г.'],
    ['compareText', () => Math.sign(compareText('ёж', 'жук', undefined, 'ru')), -1],
    ['compareText', () => Math.sign(compareText('web10', 'web9', { numeric: true }, 'en')), 1],
  ])('%s', (_, run, expected) => {
    expect(run()).toBe(expected);
  });

  it('take the language in force by default', () => {
    setPreference('ru');
    expect(formatFixed(2.5, 1)).toBe('2,5');
    setPreference('en');
    expect(formatFixed(2.5, 1)).toBe('2.5');
  });

  it('make each formatter once per language and option set', () => {
    const made = vi.spyOn(Intl, 'NumberFormat');
    formatFixed(1, 7, 'ru');
    formatFixed(2, 7, 'ru');
    formatNumber(3, { minimumFractionDigits: 7, maximumFractionDigits: 7 }, 'ru');
    formatFixed(1, 7, 'en');
    expect(made).toHaveBeenCalledTimes(2);
  });
});

describe('lookup', () => {
  it('answers the key for a key no dictionary holds', () => {
    expect(lookup('en', 'common.cancel')).toBe('Cancel');
    expect(lookup('en', 'no.such.key')).toBe('no.such.key');
    expect(lookup('en', 'common')).toBe('common');
  });

  it('makes finished text in the language in force: a switch leaves it as made', () => {
    setPreference('en');
    const made = translate('workspace.connectingTo', { host: 'web', port: 22 });
    setPreference('ru');
    expect([made, translate('workspace.connectingTo', { host: 'web', port: 22 })]).toEqual([
      'Connecting to web:22',
      'Подключение к web:22',
    ]);
  });
});

// A page holds only the dictionary of the language in force; another language's loads on the
// switch to it, which takes effect once it is there.
describe('loading a language on first use', () => {
  async function freshPage(stored: Language) {
    vi.resetModules();
    window.localStorage.setItem(LOCALE_STORAGE_KEY, stored);
    const [locale, lookupModule, dictionary] = await Promise.all([
      import('../../src/i18n/locale'),
      import('../../src/i18n/lookup'),
      import('../../src/i18n/dictionary'),
    ]);
    await locale.startLanguage();
    return { locale, lookup: lookupModule, dictionary };
  }

  it('starts with the language in force alone and switches once the other has loaded', async () => {
    const { locale, lookup, dictionary } = await freshPage('en');
    expect([dictionary.dictionaryOf('en') !== undefined, dictionary.dictionaryOf('ru')]).toEqual([true, undefined]);
    expect(lookup.translate('common.cancel')).toBe('Cancel');
    expect(lookup.errorKindText('notFound')).toBe(lookup.translate('errors.kinds.notFound'));

    const switched = locale.choosePreference('ru');
    expect([locale.currentLanguage(), window.localStorage.getItem(LOCALE_STORAGE_KEY)]).toEqual(['en', 'ru']);
    await switched;
    expect([locale.languageStore.get(), document.documentElement.lang, lookup.translate('common.cancel')]).toEqual([
      { preference: 'ru', locale: 'ru' },
      'ru',
      'Отмена',
    ]);
  });

  it('keeps the last choice when an earlier one finishes loading after it', async () => {
    const { locale, lookup } = await freshPage('en');
    const first = locale.choosePreference('ru');
    await locale.choosePreference('en');
    await first;
    expect([locale.languageStore.get(), lookup.translate('common.cancel')]).toEqual([
      { preference: 'en', locale: 'en' },
      'Cancel',
    ]);
  });

  it('stays in its language when the other cannot be loaded', async () => {
    const { locale, lookup } = await freshPage('en');
    vi.doMock('../../src/i18n/dictionaries/ru', () => {
      throw new Error('the module could not be fetched');
    });
    await locale.choosePreference('ru');
    vi.doUnmock('../../src/i18n/dictionaries/ru');
    expect([locale.languageStore.get(), lookup.translate('common.cancel')]).toEqual([
      { preference: 'en', locale: 'en' },
      'Cancel',
    ]);
  });
});
