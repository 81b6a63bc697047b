// A sync status for the tests: an idle vault that never synced, with the fields a case changes.
import type { SyncStatus } from '../../src/lib/types';

export function status(change: Partial<SyncStatus> = {}): SyncStatus {
  return {
    status: 'idle', lastSyncAt: null, lastError: null, vault: null, autoSync: true, items: [], identityFingerprint: null,
    ...change,
  };
}
