// The application information, loaded from the core at most once per page life. In a plain
// browser there is no core: the state says so at once and nothing is sent.
import { useEffect } from 'react';

import { getAppInfo } from './api';
import { hasCore } from './host';
import { createStore, useStore } from './store';
import type { AppInfo } from './types';

export interface AppInfoState {
  info: AppInfo | null;
  failed: boolean;
  unavailable: boolean;
}

export const appInfoStore = createStore<AppInfoState>({ info: null, failed: false, unavailable: false });
let started = false;

export function loadAppInfo(): void {
  if (started) return;
  started = true;
  if (!hasCore()) {
    appInfoStore.set({ info: null, failed: false, unavailable: true });
    return;
  }
  getAppInfo().then(
    (info) => appInfoStore.set({ info, failed: false, unavailable: false }),
    () => appInfoStore.set({ info: null, failed: true, unavailable: false }),
  );
}

// The first use starts the load.
export function useAppInfo(): AppInfoState {
  useEffect(loadAppInfo, []);
  return useStore(appInfoStore, (state) => state);
}
