// What the page knows of the service's web panel: the core's panel events (loading, the page
// shown, the web session's end) and how the last show went. The core owns the panel itself.
import { onAccountChange } from '../account/store';
import { platformViewApi } from '../lib/api';
import type { ErrorPhrase } from '../lib/errors';
import { hasCore } from '../lib/host';
import { createStore, useStore } from '../lib/store';
import type { PanelEvent } from '../lib/types';

export type PanelMode = 'embedded' | 'window';

export interface PanelState {
  loading: boolean;
  url: string | null;
  title: string;
  // The service's web session ended; the warning stays while the panel shows a sign-in page.
  signedOut: boolean;
  mode: PanelMode | null;
  error: ErrorPhrase | null;
}

export function initialPanel(): PanelState {
  return { loading: false, url: null, title: '', signedOut: false, mode: null, error: null };
}

export const panelStore = createStore<PanelState>(initialPanel());

export function usePanel<S>(select: (state: PanelState) => S): S {
  return useStore(panelStore, select);
}

export function updatePanel(change: Partial<PanelState>): void {
  panelStore.set((state) => ({ ...state, ...change }));
}

const signedOutListeners = new Set<() => void>();

export function onPanelSignedOut(listener: () => void): () => void {
  signedOutListeners.add(listener);
  return () => signedOutListeners.delete(listener);
}

// "/login", with an optional trailing "/", alone or under one language segment ("en", "en-US").
const LOGIN_PATH = /^(?:\/[A-Za-z]{2}(?:-[A-Za-z]{2})?)?\/login\/?$/;

export function isLoginPage(url: string): boolean {
  let path: string;
  try {
    path = new URL(url, 'http://page.invalid').pathname;
  } catch {
    return false;
  }
  return LOGIN_PATH.test(path);
}

export function applyPanelEvent(event: PanelEvent): void {
  switch (event.type) {
    case 'loading':
      updatePanel({ loading: event.loading });
      break;
    case 'navigated':
      panelStore.set((state) => ({
        ...state,
        url: event.url,
        title: event.title,
        signedOut: state.signedOut && isLoginPage(event.url),
      }));
      break;
    case 'signedOut':
      updatePanel({ signedOut: true, loading: false });
      for (const listener of [...signedOutListeners]) listener();
      break;
  }
}

// The panel's events follow the page for its whole life: one subscription, made when the panel
// view first mounts; a failed one is made again at the next mount.
let subscribed = false;

export function subscribePanel(): void {
  if (subscribed || !hasCore()) return;
  subscribed = true;
  platformViewApi.subscribe(applyPanelEvent).catch(() => {
    subscribed = false;
  });
}

// Another account (or none) starts the panel over.
onAccountChange(() => panelStore.set(initialPanel()));
