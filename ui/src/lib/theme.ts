// The appearance store: the theme preference and the accent, kept in the webview's local storage
// of this computer and applied to the root element (class "dark", attribute `data-accent`). The
// start page's pre-paint script repeats the storage keys, the accent ids and the dark rule (a
// test keeps the two in agreement).
import { createStore, useStore } from './store';

export const THEME_STORAGE_KEY = 'pel-desktop:theme';
export const ACCENT_STORAGE_KEY = 'pel-desktop:accent';
export const DARK_SCHEME_QUERY = '(prefers-color-scheme: dark)';

export const THEME_PREFERENCES = ['system', 'light', 'dark'] as const;
export type ThemePreference = (typeof THEME_PREFERENCES)[number];

// In the order the accent picker shows them.
export const ACCENTS = ['blue', 'violet', 'green', 'teal', 'orange', 'rose', 'amber', 'slate'] as const;
export type Accent = (typeof ACCENTS)[number];
export const DEFAULT_ACCENT: Accent = 'blue';

const NEXT_PREFERENCE: Record<ThemePreference, ThemePreference> = {
  system: 'light',
  light: 'dark',
  dark: 'system',
};

export function parseThemePreference(value: string | null | undefined): ThemePreference {
  return value === 'light' || value === 'dark' ? value : 'system';
}

export function parseAccent(value: string | null | undefined): Accent {
  return (ACCENTS as readonly (string | null | undefined)[]).includes(value) ? (value as Accent) : DEFAULT_ACCENT;
}

export function isDarkTheme(preference: ThemePreference, systemIsDark: boolean): boolean {
  return preference === 'dark' || (preference === 'system' && systemIsDark);
}

export interface AppearanceState {
  preference: ThemePreference;
  accent: Accent;
}

export const appearanceStore = createStore<AppearanceState>({
  preference: 'system',
  accent: DEFAULT_ACCENT,
});

function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

// A choice that cannot be written still applies for the rest of the page's life.
function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // ignored
  }
}

function systemScheme(): MediaQueryList | null {
  return typeof window.matchMedia === 'function' ? window.matchMedia(DARK_SCHEME_QUERY) : null;
}

function apply(state: AppearanceState): void {
  const root = document.documentElement;
  root.classList.toggle('dark', isDarkTheme(state.preference, systemScheme()?.matches ?? false));
  root.setAttribute('data-accent', state.accent);
}

let stopFollowing: (() => void) | null = null;

// Module start: read both keys once, apply, and follow the system's colour scheme from then on
// so that "system" changes with the operating system.
export function startAppearance(): void {
  const state: AppearanceState = {
    preference: parseThemePreference(readStored(THEME_STORAGE_KEY)),
    accent: parseAccent(readStored(ACCENT_STORAGE_KEY)),
  };
  apply(state);
  appearanceStore.set(state);
  stopFollowing?.();
  const scheme = systemScheme();
  if (scheme) {
    const follow = () => apply(appearanceStore.get());
    scheme.addEventListener('change', follow);
    stopFollowing = () => scheme.removeEventListener('change', follow);
  }
}

export function setPreference(preference: ThemePreference): void {
  writeStored(THEME_STORAGE_KEY, preference);
  const next = { ...appearanceStore.get(), preference };
  apply(next);
  appearanceStore.set(next);
}

export function setAccent(accent: Accent): void {
  writeStored(ACCENT_STORAGE_KEY, accent);
  const next = { ...appearanceStore.get(), accent };
  apply(next);
  appearanceStore.set(next);
}

// "system" → "light" → "dark" → "system".
export function cycle(): void {
  setPreference(NEXT_PREFERENCE[appearanceStore.get().preference]);
}

export function useAppearance() {
  const preference = useStore(appearanceStore, (state) => state.preference);
  const accent = useStore(appearanceStore, (state) => state.accent);
  return { preference, accent, setPreference, setAccent, cycle };
}
