// The interface language: the stored preference, the language in force and the page's `lang`.
// The start page's pre-paint script repeats the storage key and the rules below (a test keeps
// the two in agreement).
import { createStore, useStore } from '../lib/store';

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

export function languageInForce(
  preference: LanguagePreference,
  browserLanguage: string | null | undefined,
): Language {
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

export const languageStore = createStore<LanguageState>({ preference: 'system', locale: 'ru' });

// Page load: read the preference, work out the language in force, set the root's `lang`.
export function startLanguage(): void {
  const preference = readLanguagePreference();
  const locale = languageInForce(preference, navigator.language);
  document.documentElement.lang = locale;
  languageStore.set({ preference, locale });
}

export function currentLanguage(): Language {
  return languageStore.get().locale;
}

export function useLanguage(): Language {
  return useStore(languageStore, (state) => state.locale);
}
