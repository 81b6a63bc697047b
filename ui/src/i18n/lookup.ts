// Lookup of a dotted key in a language: that language's text, else the Russian one, else the key
// itself. Each language's flat table is built on its first lookup and kept for the page's life.
import { en } from './dictionaries/en';
import { ru } from './dictionaries/ru';
import { currentLanguage, type Language } from './locale';

const dictionaries: Record<Language, object> = { ru, en };
const tables = new Map<Language, Map<string, string>>();

function flatten(record: object, prefix: string, into: Map<string, string>): void {
  for (const [name, value] of Object.entries(record)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof value === 'string') {
      into.set(key, value);
    } else {
      flatten(value as object, key, into);
    }
  }
}

export function lookupTable(language: Language): Map<string, string> {
  let table = tables.get(language);
  if (!table) {
    table = new Map();
    flatten(dictionaries[language], '', table);
    tables.set(language, table);
  }
  return table;
}

export function lookup(language: Language, key: string): string {
  return lookupTable(language).get(key) ?? lookupTable('ru').get(key) ?? key;
}

// The text of a key in the language in force at the moment of the call.
export function translate(key: string): string {
  return lookup(currentLanguage(), key);
}

// The text of an error kind, only for kinds the base (Russian) dictionary lists.
export function errorKindText(kind: string): string | undefined {
  const key = `errors.kinds.${kind}`;
  return lookupTable('ru').has(key) ? translate(key) : undefined;
}
