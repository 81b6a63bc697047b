// Sync records for the tests: an idle vault that never synced, and a synced key item, each with
// the fields a case changes; and the clean page the sync views start from.
import { act } from '@testing-library/react';

import { setPreference as setLanguage } from '../../src/i18n/locale';
import { initialSync, syncStore } from '../../src/sync/store';
import type { SyncItem, SyncStatus } from '../../src/lib/types';
import { resetPageState } from './pageState';

// English, no status yet, a fresh workspace, and a window without reduced motion.
export function resetSyncViews(): void {
  Object.defineProperty(window, 'matchMedia', {
    configurable: true,
    value: () => ({ matches: false, addEventListener() {}, removeEventListener() {} }),
  });
  act(() => setLanguage('en'));
  syncStore.set(initialSync());
  resetPageState();
}

export function status(change: Partial<SyncStatus> = {}): SyncStatus {
  return {
    status: 'idle',
    lastSyncAt: null,
    lastError: null,
    vault: null,
    autoSync: true,
    items: [],
    identityFingerprint: null,
    ...change,
  };
}

export function item(id: string, change: Partial<SyncItem> = {}): SyncItem {
  return {
    id,
    kind: 'sshKey',
    name: id,
    status: 'synced',
    policy: 'sync',
    updatedAt: null,
    deviceName: null,
    localIsKey: false,
    localKeyReason: null,
    unwritableReason: null,
    keptCount: 0,
    keptLines: [],
    ...change,
  };
}
