// The interface language: the stored preference, the language in force and the page's `lang`.
// The start page's pre-paint script repeats the storage key and the rules below (a test keeps
// the two in agreement).
import { useSyncExternalStore } from 'react';

import { dictionaryOf, loadDictionary } from './dictionary';

export const LOCALE_STORAGE_KEY = 'pellmora:locale';

export const LANGUAGES = ['ru', 'en'] as const;
export type Language = (typeof LANGUAGES)[number];
export type LanguagePreference = 'system' | Language;

// Tags for number, date and collation formatting.
export const localeTags: Record<Language, string> = { ru: 'ru-RU', en: 'en-US' };

export function isLanguage(value: unknown): value is Language {
  return value === 'ru' || value === 'en';
}

// Anything but "ru" or "en" (missing, "system", anything else) reads as "system".
export function parseLanguagePreference(value: string | null | undefined): LanguagePreference {
  return isLanguage(value) ? value : 'system';
}

export function systemLanguage(browserLanguage: string | null | undefined): Language {
  return (browserLanguage ?? '').trim().toLowerCase().startsWith('ru') ? 'ru' : 'en';
}

export function languageInForce(preference: LanguagePreference, browserLanguage: string | null | undefined): Language {
  return preference === 'system' ? systemLanguage(browserLanguage) : preference;
}

// A storage that cannot be read counts as no value.
export function readLanguagePreference(): LanguagePreference {
  try {
    return parseLanguagePreference(window.localStorage.getItem(LOCALE_STORAGE_KEY));
  } catch {
    return 'system';
  }
}

export interface LanguageState {
  preference: LanguagePreference;
  locale: Language;
}

// The dictionaries sit below everything else, the page's stores included, so the language keeps
// its own record and subscribers.
let languageState: LanguageState = { preference: 'system', locale: 'ru' };
const languageListeners = new Set<() => void>();

export const languageStore = {
  get: (): LanguageState => languageState,
  set(next: LanguageState): void {
    if (Object.is(next, languageState)) return;
    languageState = next;
    for (const listener of [...languageListeners]) listener();
  },
  subscribe(listener: () => void): () => void {
    languageListeners.add(listener);
    return () => languageListeners.delete(listener);
  },
};

function useLanguageState<S>(select: (state: LanguageState) => S): S {
  return useSyncExternalStore(languageStore.subscribe, () => select(languageStore.get()));
}

// Replaces the state only when the language or the preference differs, so subscribers hear of
// real changes only; the root's `lang` follows the language.
function switchLanguage(preference: LanguagePreference, locale: Language): void {
  const current = languageStore.get();
  if (current.preference === preference && current.locale === locale) return;
  document.documentElement.lang = locale;
  languageStore.set({ preference, locale });
}

// The last request wins: a switch whose dictionary arrives after a later choice is dropped.
let requests = 0;

// At once when the language's dictionary is held, else as soon as it has loaded; when it cannot
// be loaded the language stays as it was.
function applyLanguage(preference: LanguagePreference): Promise<void> {
  const request = ++requests;
  const locale = languageInForce(preference, navigator.language);
  if (dictionaryOf(locale)) {
    switchLanguage(preference, locale);
    return Promise.resolve();
  }
  return loadDictionary(locale).then(
    () => {
      if (request === requests) switchLanguage(preference, locale);
    },
    () => {},
  );
}

// Under "system" the interface follows the webview's language as it changes; a chosen language
// stays.
function followBrowserLanguage(): void {
  const { preference } = languageStore.get();
  if (preference === 'system') void applyLanguage(preference);
}

let following = false;

// Page load: read the preference, work out the language in force, set the root's `lang`, and
// load that language's dictionary, which the page needs before it draws (a failed load leaves
// the keys themselves as texts).
export function startLanguage(): Promise<void> {
  const preference = readLanguagePreference();
  const locale = languageInForce(preference, navigator.language);
  document.documentElement.lang = locale;
  languageStore.set({ preference, locale });
  if (!following) {
    following = true;
    window.addEventListener('languagechange', followBrowserLanguage);
  }
  return loadDictionary(locale).catch(() => {});
}

// The user's choice: kept under the storage key (a storage that refuses it is ignored, and the
// choice then lasts for this page only) and applied as soon as its dictionary is there (at once
// when it already is). The answer resolves once the choice is in force.
export function choosePreference(preference: LanguagePreference): Promise<void> {
  try {
    window.localStorage.setItem(LOCALE_STORAGE_KEY, preference);
  } catch {
    // A locked-down webview: the choice works until the page goes away.
  }
  return applyLanguage(preference);
}

export function setPreference(preference: LanguagePreference): void {
  void choosePreference(preference);
}

export function currentLanguage(): Language {
  return languageStore.get().locale;
}

export function useLanguage(): Language {
  return useLanguageState((state) => state.locale);
}

export interface LocaleControl extends LanguageState {
  setPreference: (preference: LanguagePreference) => void;
}

export function useLocale(): LocaleControl {
  const state = useLanguageState((current) => current);
  return { ...state, setPreference };
}

// The language's own name, as the language picker shows it.
export const languageNames: Record<Language, string> = { ru: 'Русский', en: 'English' };
