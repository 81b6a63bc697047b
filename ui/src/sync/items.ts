// The rules of the list of synced items: its order, its filters, an item's title and the
// policies its select offers.
import { compareText } from '../i18n/format';
import { translate } from '../i18n/lookup';
import type { LocalKeyReason, SyncItem, SyncItemKind, SyncItemStatus, SyncPolicy } from '../lib/types';

export const KIND_ORDER: readonly SyncItemKind[] = [
  'sshConfig',
  'sshKey',
  'knownHosts',
  'hostMeta',
  'appSettings',
  'snippets',
];

// The statuses that wait for the user, in the order the list shows them.
export const ATTENTION: readonly SyncItemStatus[] = ['conflict', 'ask', 'missingLocal'];

export function needsDecision(item: Pick<SyncItem, 'status'>): boolean {
  return ATTENTION.includes(item.status);
}

function attentionRank(item: SyncItem): number {
  const rank = ATTENTION.indexOf(item.status);
  return rank < 0 ? ATTENTION.length : rank;
}

export function sortSyncItems(items: readonly SyncItem[]): SyncItem[] {
  return [...items].sort(
    (a, b) =>
      attentionRank(a) - attentionRank(b) ||
      KIND_ORDER.indexOf(a.kind) - KIND_ORDER.indexOf(b.kind) ||
      compareText(a.name, b.name, { numeric: true }),
  );
}

export type ItemFilter = 'all' | 'attention' | 'keys';
export const ITEM_FILTERS: readonly ItemFilter[] = ['all', 'attention', 'keys'];

export function filterItems(items: readonly SyncItem[], filter: ItemFilter): SyncItem[] {
  if (filter === 'attention') return items.filter(needsDecision);
  if (filter === 'keys') return items.filter((item) => item.kind === 'sshKey');
  return [...items];
}

const FILE_KINDS: ReadonlySet<SyncItemKind> = new Set(['sshConfig', 'sshKey', 'knownHosts']);

export function itemTitle(item: Pick<SyncItem, 'kind' | 'name'>): string {
  return FILE_KINDS.has(item.kind) ? `~/.ssh/${item.name}` : translate(`sync.itemTitle.${item.kind}`);
}

// What holds a config item's file place on this computer, or null when nothing does.
export function heldReason(item: Pick<SyncItem, 'localIsKey' | 'localKeyReason'>): LocalKeyReason | null {
  return item.localIsKey ? (item.localKeyReason ?? 'privateKey') : null;
}

// The words for what holds the place: a key, a file that is not config, or a file that could not
// be read whole (whose words also say why).
export type HeldPlace = 'key' | 'notConfig' | 'unread';
export function heldPlace(held: LocalKeyReason): HeldPlace {
  if (held === 'privateKey') return 'key';
  return held === 'notConfig' ? 'notConfig' : 'unread';
}

// Only a new private key can wait for a decision; the current policy is always offered.
export function offeredPolicies(item: Pick<SyncItem, 'kind' | 'policy'>): SyncPolicy[] {
  const offered: SyncPolicy[] = item.kind === 'sshKey' ? ['sync', 'thisPcOnly', 'ask'] : ['sync', 'thisPcOnly'];
  if (!offered.includes(item.policy)) offered.push(item.policy);
  return offered;
}

// The statuses whose row holds the policy select; the others have their own control or none.
export function hasPolicySelect(status: SyncItemStatus): boolean {
  return !ATTENTION.includes(status) && status !== 'deletedElsewhere';
}

export type BadgeTone = 'ok' | 'info' | 'danger' | 'warn' | 'muted';

export const STATUS_TONES: Readonly<Record<SyncItemStatus, BadgeTone>> = {
  synced: 'ok',
  localChanges: 'info',
  remoteChanges: 'info',
  conflict: 'danger',
  ask: 'warn',
  thisPcOnly: 'muted',
  missingLocal: 'warn',
  deletedElsewhere: 'muted',
};
