// The dictionaries the page holds. Only the language in force is loaded: each dictionary is a
// module of its own, fetched when its language is first needed, so the page keeps one
// language's texts, not both.
import type { Language } from './locale';

const dictionaries: Partial<Record<Language, object>> = {};
const pending = new Map<Language, Promise<void>>();

const loaders: Record<Language, () => Promise<object>> = {
  ru: () => import('./dictionaries/ru').then((module) => module.ru),
  en: () => import('./dictionaries/en').then((module) => module.en),
};

export function dictionaryOf(language: Language): object | undefined {
  return dictionaries[language];
}

// For callers that have the module at hand (the unit tests load both languages this way).
export function registerDictionary(language: Language, dictionary: object): void {
  dictionaries[language] = dictionary;
}

// Resolves once the language's dictionary is held; a failed load may be tried again.
export function loadDictionary(language: Language): Promise<void> {
  if (dictionaries[language]) return Promise.resolve();
  let loading = pending.get(language);
  if (!loading) {
    loading = loaders[language]()
      .then((dictionary) => registerDictionary(language, dictionary))
      .finally(() => pending.delete(language));
    pending.set(language, loading);
  }
  return loading;
}
