// Lookup of a dotted key in a language: that language's text, else the Russian one, else the key
// itself, formatted with the language's rules. Each language's flat table is built on its first
// lookup and kept for the page's life. The language in force is always loaded (the language state
// switches only once it is); the Russian fallback is consulted when it is loaded, and every other
// dictionary holds all of its keys (the type makes sure of it).
import { useMemo } from 'react';

import { dictionaryOf } from './dictionary';
import { formatMessage, type MessageValues } from './format';
import { currentLanguage, useLanguage, type Language } from './locale';

const tables = new Map<Language, { source: object; table: Map<string, string> }>();
const EMPTY = new Map<string, string>();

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
  const source = dictionaryOf(language);
  if (!source) return EMPTY;
  let built = tables.get(language);
  if (built?.source !== source) {
    built = { source, table: new Map() };
    flatten(source, '', built.table);
    tables.set(language, built);
  }
  return built.table;
}

export function lookup(language: Language, key: string, values?: MessageValues): string {
  const text = lookupTable(language).get(key) ?? lookupTable('ru').get(key) ?? key;
  return formatMessage(language, text, values);
}

export type Translator = (key: string, values?: MessageValues) => string;

// The text of a key in the language in force at the moment of the call. What it answers is
// finished text and stays in the language of its making: fit for log lines and notices. A store
// whose text a view draws again keeps the key and values instead (a `Phrase`), for the view to
// draw through `useT`.
export function translate(key: string, values?: MessageValues): string {
  return lookup(currentLanguage(), key, values);
}

// A view's translator; the view draws again in a new language at once.
export function useT(): Translator {
  const language = useLanguage();
  return useMemo(() => (key: string, values?: MessageValues) => lookup(language, key, values), [language]);
}

// The key of an error kind's text, only for kinds the dictionaries list (the language in force
// holds the base's keys).
export function errorKindKey(kind: string): string | undefined {
  const key = `errors.kinds.${kind}`;
  return lookupTable(currentLanguage()).has(key) ? key : undefined;
}

// The key of an error cause's text, only for causes the dictionaries list.
export function errorCauseKey(cause: string): string | undefined {
  const key = `errors.causes.${cause}`;
  return lookupTable(currentLanguage()).has(key) ? key : undefined;
}

// The text of an error kind, only for kinds the dictionaries list.
export function errorKindText(kind: string): string | undefined {
  const key = errorKindKey(kind);
  return key === undefined ? undefined : translate(key);
}
