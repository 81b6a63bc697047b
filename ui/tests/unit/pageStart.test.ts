// The start page's pre-paint script and the stores that take over from it: for every value the
// interface itself stores they give the first paint the same theme, accent and language; on
// their own, the script's failure rules.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { ACCENT_STORAGE_KEY, ACCENTS, startAppearance, THEME_STORAGE_KEY } from '../../src/lib/theme';
import { LOCALE_STORAGE_KEY, startLanguage } from '../../src/i18n/locale';

const html = readFileSync(resolve(__dirname, '../../index.html'), 'utf8');
const inlineScripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((match) => match[1]);
const prePaint = new Function(inlineScripts[0]) as () => void;

interface Setting {
  stored: Record<string, string | undefined>;
  systemDark: boolean;
  browserLanguage: string;
}

interface FirstPaint {
  dark: boolean;
  accent: string | null;
  lang: string;
}

const root = document.documentElement;
let storageThrows = false;
const realStorage = window.localStorage;

function arrange({ stored, systemDark, browserLanguage }: Setting): void {
  root.className = '';
  root.removeAttribute('data-accent');
  root.lang = 'ru';
  realStorage.clear();
  for (const [key, value] of Object.entries(stored)) if (value !== undefined) realStorage.setItem(key, value);
  Object.defineProperty(window, 'matchMedia', {
    configurable: true,
    value: (query: string) => ({
      matches: query === '(prefers-color-scheme: dark)' && systemDark,
      addEventListener() {},
      removeEventListener() {},
    }),
  });
  Object.defineProperty(navigator, 'language', { configurable: true, get: () => browserLanguage });
}

function paint(): FirstPaint {
  return { dark: root.classList.contains('dark'), accent: root.getAttribute('data-accent'), lang: root.lang };
}

function byScript(setting: Setting): FirstPaint {
  arrange(setting);
  prePaint();
  return paint();
}

function byStores(setting: Setting): FirstPaint {
  arrange(setting);
  startAppearance();
  startLanguage();
  return paint();
}

beforeEach(() => {
  storageThrows = false;
  Object.defineProperty(window, 'localStorage', {
    configurable: true,
    get: () => {
      if (storageThrows) throw new DOMException('The operation is insecure.', 'SecurityError');
      return realStorage;
    },
  });
});
afterEach(() => {
  Object.defineProperty(window, 'localStorage', { configurable: true, value: realStorage });
});

describe('the start page', () => {
  it('has exactly one inline script, the pre-paint script, before the module', () => {
    expect(inlineScripts).toHaveLength(1);
    expect(html.indexOf(inlineScripts[0])).toBeLessThan(html.indexOf('type="module"'));
  });
});

describe('pre-paint script and stores agree', () => {
  const settings: Setting[] = [];
  for (const theme of [undefined, 'system', 'light', 'dark']) {
    for (const systemDark of [false, true]) {
      for (const accent of [undefined, ...ACCENTS]) {
        settings.push({
          stored: { [THEME_STORAGE_KEY]: theme, [ACCENT_STORAGE_KEY]: accent },
          systemDark,
          browserLanguage: 'en-US',
        });
      }
    }
  }
  for (const locale of [undefined, 'system', 'ru', 'en']) {
    for (const browserLanguage of ['ru-RU', 'ru', ' RU-ru ', 'en-US', 'de-DE', 'uk-UA', '']) {
      settings.push({ stored: { [LOCALE_STORAGE_KEY]: locale }, systemDark: false, browserLanguage });
    }
  }

  it.each(settings)('%j', (setting) => {
    expect(byStores(setting)).toEqual(byScript(setting));
  });
});

describe('pre-paint script', () => {
  const system = (systemDark: boolean, browserLanguage = 'en-US') => ({ systemDark, browserLanguage });
  it.each<[string, Setting, FirstPaint]>([
    ['no theme stored, dark system: dark', { stored: {}, ...system(true) }, { dark: true, accent: 'blue', lang: 'en' }],
    [
      '"light" stored, dark system: light',
      { stored: { [THEME_STORAGE_KEY]: 'light' }, ...system(true) },
      { dark: false, accent: 'blue', lang: 'en' },
    ],
    [
      'any other stored theme: light',
      { stored: { [THEME_STORAGE_KEY]: 'sepia' }, ...system(true) },
      { dark: false, accent: 'blue', lang: 'en' },
    ],
    [
      'an accent it does not know: blue',
      { stored: { [ACCENT_STORAGE_KEY]: 'pink' }, ...system(false) },
      { dark: false, accent: 'blue', lang: 'en' },
    ],
    [
      '"system" language, Russian system',
      { stored: { [LOCALE_STORAGE_KEY]: 'system' }, ...system(false, 'ru-RU') },
      { dark: false, accent: 'blue', lang: 'ru' },
    ],
    [
      '"system" language, German system',
      { stored: { [LOCALE_STORAGE_KEY]: 'system' }, ...system(false, 'de-DE') },
      { dark: false, accent: 'blue', lang: 'en' },
    ],
    [
      'a language it does not know: the system one',
      { stored: { [LOCALE_STORAGE_KEY]: 'de' }, ...system(false, 'ru-RU') },
      { dark: false, accent: 'blue', lang: 'ru' },
    ],
  ])('%s', (_name, setting, expected) => {
    expect(byScript(setting)).toEqual(expected);
  });

  it('with a throwing storage gives light, blue and the system language', () => {
    arrange({
      stored: { [THEME_STORAGE_KEY]: 'dark', [ACCENT_STORAGE_KEY]: 'rose', [LOCALE_STORAGE_KEY]: 'ru' },
      systemDark: true,
      browserLanguage: 'de-DE',
    });
    storageThrows = true;
    prePaint();
    expect(paint()).toEqual({ dark: false, accent: 'blue', lang: 'en' });
  });
});
