// Sync records for the tests: an idle vault that never synced, and a synced key item, each with
// the fields a case changes.
import type { SyncItem, SyncStatus } from '../../src/lib/types';

export function status(change: Partial<SyncStatus> = {}): SyncStatus {
  return {
    status: 'idle', lastSyncAt: null, lastError: null, vault: null, autoSync: true, items: [], identityFingerprint: null,
    ...change,
  };
}

export function item(id: string, change: Partial<SyncItem> = {}): SyncItem {
  return { id, kind: 'sshKey', name: id, status: 'synced', policy: 'sync', updatedAt: null, deviceName: null, ...change };
}
