// The appearance store: preference and accent from local storage with their fallbacks, the
// theme cycle, and the live follow of the system's colour scheme.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import {
  ACCENT_STORAGE_KEY,
  appearanceStore,
  cycle,
  setAccent,
  setPreference,
  startAppearance,
  THEME_STORAGE_KEY,
} from '../../src/lib/theme';

const root = document.documentElement;
const realStorage = window.localStorage;
let systemDark = false;
const schemeListeners = new Set<() => void>();

function switchSystem(dark: boolean) {
  systemDark = dark;
  for (const listener of schemeListeners) listener();
}

beforeEach(() => {
  realStorage.clear();
  root.className = '';
  root.removeAttribute('data-accent');
  systemDark = false;
  schemeListeners.clear();
  Object.defineProperty(window, 'matchMedia', {
    configurable: true,
    value: () => ({
      get matches() {
        return systemDark;
      },
      addEventListener: (_type: string, listener: () => void) => schemeListeners.add(listener),
      removeEventListener: (_type: string, listener: () => void) => schemeListeners.delete(listener),
    }),
  });
});
afterEach(() => {
  Object.defineProperty(window, 'localStorage', { configurable: true, value: realStorage });
});

describe('appearance store', () => {
  it('cycles system → light → dark → system, storing and applying each', () => {
    startAppearance();
    const seen: string[] = [];
    for (let i = 0; i < 3; i++) {
      cycle();
      seen.push(
        `${appearanceStore.get().preference}:${realStorage.getItem(THEME_STORAGE_KEY)}:${root.classList.contains('dark')}`,
      );
    }
    expect(seen).toEqual(['light:light:false', 'dark:dark:true', 'system:system:false']);
  });

  it.each([
    ['sepia', 'pink', 'system', 'blue'],
    ['dark', 'slate', 'dark', 'slate'],
    ['light', 'BLUE', 'light', 'blue'],
    ['', '', 'system', 'blue'],
  ])('reads theme %j and accent %j as %s and %s', (theme, accent, preference, expectedAccent) => {
    realStorage.setItem(THEME_STORAGE_KEY, theme);
    realStorage.setItem(ACCENT_STORAGE_KEY, accent);
    startAppearance();
    expect(appearanceStore.get()).toEqual({ preference, accent: expectedAccent });
    expect(root.getAttribute('data-accent')).toBe(expectedAccent);
  });

  it('follows the system live under "system" only', () => {
    startAppearance();
    switchSystem(true);
    expect(root.classList.contains('dark')).toBe(true);
    switchSystem(false);
    expect(root.classList.contains('dark')).toBe(false);
    setPreference('light');
    switchSystem(true);
    expect(root.classList.contains('dark')).toBe(false);
    setPreference('system');
    expect(root.classList.contains('dark')).toBe(true);
  });

  it('follows the system once however often the page starts its stores', () => {
    startAppearance();
    startAppearance();
    expect(schemeListeners.size).toBe(1);
  });

  it('runs on "system" and "blue" with storage that cannot be read, and applies choices it cannot keep', () => {
    Object.defineProperty(window, 'localStorage', {
      configurable: true,
      get: () => {
        throw new DOMException('denied', 'SecurityError');
      },
    });
    systemDark = true;
    startAppearance();
    expect(appearanceStore.get()).toEqual({ preference: 'system', accent: 'blue' });
    expect(root.classList.contains('dark')).toBe(true);
    setPreference('light');
    setAccent('teal');
    expect(appearanceStore.get()).toEqual({ preference: 'light', accent: 'teal' });
    expect(root.classList.contains('dark')).toBe(false);
    expect(root.getAttribute('data-accent')).toBe('teal');
  });

  it('notifies subscribers with a new record on every change', () => {
    startAppearance();
    const records: unknown[] = [];
    const stop = appearanceStore.subscribe(() => records.push(appearanceStore.get()));
    const before = appearanceStore.get();
    setAccent('violet');
    stop();
    expect(records).toEqual([{ preference: 'system', accent: 'violet' }]);
    expect(before).toEqual({ preference: 'system', accent: 'blue' });
  });
});
