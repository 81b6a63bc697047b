// Where the user is: the main view shown and the settings section it opens on. Held for the life
// of the page and never persisted.
import { createStore, useStore } from './store';

export const VIEWS = ['connections', 'sftp', 'platform', 'terminal', 'settings'] as const;
export type View = (typeof VIEWS)[number];

export interface NavigationState {
  view: View;
  settingsSection: string | null;
}

export function initialNavigation(): NavigationState {
  return { view: 'connections', settingsSection: null };
}

export const navigationStore = createStore<NavigationState>(initialNavigation());

// Views that have nothing to show at the moment (the terminal view while there is no terminal
// tab): asking for one shows the connections view instead. The feature behind such a view says
// when it has something.
const emptyViews = new Set<View>(['terminal']);

export function setViewEmpty(view: View, empty: boolean): void {
  if (empty) emptyViews.add(view);
  else emptyViews.delete(view);
}

export function showView(view: View): void {
  navigationStore.set((state) => ({ ...state, view: emptyViews.has(view) ? 'connections' : view }));
}

export function openSettings(section?: string | null): void {
  navigationStore.set({ view: 'settings', settingsSection: section ?? null });
}

export function useNavigation<S>(select: (state: NavigationState) => S): S {
  return useStore(navigationStore, select);
}
