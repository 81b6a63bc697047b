// The two dictionaries: the same keys in both (every key of the interface, by section), the same
// placeholders, plural choices that parse, with every Russian form; every text quoted for the
// interface stands in them word for word. (Their error kinds are checked against the core's
// contract in contract.test.ts.)
import { describe, expect, it } from 'vitest';

import { formatMessage } from '../../src/i18n/format';
import { lookupTable } from '../../src/i18n/lookup';
import { quotedTexts } from './quotedTexts';

const sections: Record<string, number> = {
  common: 33,
  app: 3,
  forms: 4,
  locale: 4,
  theme: 14,
  shell: 36,
  settings: 102,
  account: 31,
  about: 18,
  update: 61,
  platformView: 16,
  sync: 258,
  orgs: 65,
  colors: 11,
  connections: 17,
  hosts: 142,
  config: 117,
  platform: 3,
  keys: 58,
  knownHosts: 23,
  logs: 83,
  snippets: 45,
  files: 93,
  transfer: 27,
  workspace: 17,
  diag: 171,
  errors: 75,
  terminal: 72,
  ssh: 19,
  wt: 88,
};

// The names of simple placeholders and plural choices ("{name}", "{name, plural, …}").
const placeholders = (text: string) =>
  [...new Set([...text.matchAll(/\{\s*([A-Za-z_]\w*)\s*[,}]/g)].map((match) => match[1]))].sort();

// The selectors of each plural choice of a text.
function pluralSelectors(text: string): string[][] {
  const choices: string[][] = [];
  for (const match of text.matchAll(/\{\s*\w+\s*,\s*plural\s*,/g)) {
    const selectors: string[] = [];
    let depth = 1;
    let word = '';
    for (let i = match.index + match[0].length; i < text.length && depth > 0; i++) {
      const c = text[i];
      if (c === '{') {
        if (depth === 1) selectors.push(word.trim());
        depth++;
        word = '';
      } else if (c === '}') {
        depth--;
      } else if (depth === 1) {
        word += c;
      }
    }
    choices.push(selectors);
  }
  return choices;
}

const ru = lookupTable('ru');
const en = lookupTable('en');
const keys = [...ru.keys()];

describe('the dictionaries', () => {
  it('hold the same keys, section by section', () => {
    expect([...en.keys()].sort()).toEqual([...keys].sort());
    expect(keys).toHaveLength(1706);
    const counts: Record<string, number> = {};
    for (const key of keys) counts[key.split('.')[0]] = (counts[key.split('.')[0]] ?? 0) + 1;
    expect(counts).toEqual(sections);
  });

  it('have no key that is both a text and a record', () => {
    const records = new Set(
      keys.flatMap((key) =>
        key
          .split('.')
          .slice(1)
          .map((_, i) =>
            key
              .split('.')
              .slice(0, i + 1)
              .join('.'),
          ),
      ),
    );
    expect(keys.filter((key) => records.has(key))).toEqual([]);
  });

  it('use the same placeholder names in both languages', () => {
    const differing = keys.filter((key) => placeholders(ru.get(key)!).join() !== placeholders(en.get(key)!).join());
    expect(differing).toEqual([]);
  });

  it('have plural choices that parse, with "other", and every Russian form', () => {
    const plural = keys.filter((key) => /,\s*plural\s*,/.test(ru.get(key)! + en.get(key)!));
    expect(plural).toHaveLength(21);
    for (const key of plural) {
      for (const [language, table] of [
        ['ru', ru],
        ['en', en],
      ] as const) {
        const text = table.get(key)!;
        // A choice that fails to parse is left as written, braces included.
        for (const count of [1, 2, 5, 1.5])
          expect(formatMessage(language, text, { count }), `${language} ${key}`).not.toMatch(/[{}]/);
        for (const selectors of pluralSelectors(text)) {
          expect(selectors, `${language} ${key}`).toContain('other');
          if (language === 'ru')
            expect(selectors, key).toEqual(expect.arrayContaining(['one', 'few', 'many', 'other']));
        }
      }
    }
  });

  it('hold every quoted text word for word', () => {
    expect(new Set(quotedTexts.map(([key, language]) => `${language} ${key}`)).size).toBe(quotedTexts.length);
    const differing = quotedTexts
      .filter(([key, language, text]) => lookupTable(language).get(key) !== text)
      .map(([key, language, text]) => ({ key, language, quoted: text, dictionary: lookupTable(language).get(key) }));
    expect(differing).toEqual([]);
  });
});
