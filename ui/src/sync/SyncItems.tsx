// What the vault keeps in step: the list of synced items with a badge and one control per row,
// and the small sync row of a key card. The engine decides each status; these views only pass
// the user's decision on and hold a control until its answer arrives.
import { FileCog, FileKey, FileText, KeyRound, Server, SquareCode, SquareTerminal } from 'lucide-react';
import { useState } from 'react';

import { Segmented } from '../components/Segmented';
import { useT } from '../i18n/lookup';
import { showErrorNotice } from '../lib/errors';
import { relativeTime } from '../lib/relativeTime';
import { isActiveStatus, setItemPolicy, useSync } from './store';
import type {
  LocalKeyReason,
  SyncItem,
  SyncItemKind,
  SyncItemStatus,
  SyncPolicy,
  UnwritableReason,
} from '../lib/types';
import { openSettings } from '../lib/navigation';
import { ConflictDialog } from './ConflictDialog';
import { MissingDialog } from './MissingDialog';
import {
  filterItems,
  hasPolicySelect,
  heldPlace,
  heldReason,
  ITEM_FILTERS,
  itemTitle,
  needsDecision,
  offeredPolicies,
  sortSyncItems,
  STATUS_TONES,
  type ItemFilter,
} from './items';
import { PageSelect } from '../components/PageSelect';

export const ITEM_LIST_ID = 'sync-items';

const KIND_ICONS = {
  sshConfig: FileCog,
  sshKey: KeyRound,
  knownHosts: FileKey,
  hostMeta: Server,
  appSettings: SquareTerminal,
  snippets: SquareCode,
} satisfies Record<SyncItemKind, typeof FileText>;

// A config item whose file here is a private key (or a file that cannot be read whole, which
// counts as one, or a file that is not config) is neither deleted nor in conflict with an edit:
// the badge says what is there.
// A conflict whose vault version could not be written here says so, and why.
export function StatusBadge({
  status,
  held = null,
  unwritable = null,
}: {
  status: SyncItemStatus;
  held?: LocalKeyReason | null;
  unwritable?: UnwritableReason | null;
}) {
  const t = useT();
  const words =
    held !== null
      ? (`${heldPlace(held)}InPlace` as const)
      : unwritable !== null && status === 'conflict'
        ? 'unwritable'
        : status;
  const why = unwritable === null ? {} : { why: t(`sync.unwritableWhy.${unwritable}`) };
  return (
    <span
      className={`badge sync-badge ${STATUS_TONES[status]}`}
      data-status={status}
      data-unwritable={words === 'unwritable' ? unwritable : undefined}
      title={t(`sync.itemStatus.${words}.hint`, why)}
    >
      {t(`sync.itemStatus.${words}.label`)}
    </span>
  );
}

// One policy change at a time per control; a failure is told as a notice.
function usePolicyCall(item: SyncItem) {
  const [busy, setBusy] = useState(false);
  const choose = async (policy: SyncPolicy) => {
    setBusy(true);
    try {
      await setItemPolicy(item.kind, item.name, policy);
    } catch (rejection) {
      showErrorNotice(rejection);
    } finally {
      setBusy(false);
    }
  };
  return { busy, choose: (policy: SyncPolicy) => void choose(policy) };
}

export function PolicySelect({ item, disabled, wide }: { item: SyncItem; disabled: boolean; wide?: boolean }) {
  const t = useT();
  const { busy, choose } = usePolicyCall(item);
  return (
    <PageSelect
      className={wide ? 'input policy-select wide' : 'input policy-select'}
      aria-label={t('sync.items.policyLabel', { name: item.name })}
      title={t(`sync.policy.${item.policy}.hint`)}
      value={item.policy}
      disabled={disabled || busy}
      onChange={(event) => choose(event.target.value as SyncPolicy)}
    >
      {offeredPolicies(item).map((policy) => (
        <option key={policy} value={policy}>
          {t(`sync.policy.${policy}.label`)}
        </option>
      ))}
    </PageSelect>
  );
}

export function DecisionButtons({ item, disabled, small }: { item: SyncItem; disabled: boolean; small?: boolean }) {
  const t = useT();
  const { busy, choose } = usePolicyCall(item);
  const size = small ? ' small' : '';
  return (
    <span className="decision-buttons">
      {(['sync', 'thisPcOnly'] as const).map((policy) => (
        <button
          key={policy}
          type="button"
          className={`button ${policy === 'sync' ? 'primary' : 'secondary'}${size}`}
          title={t(`sync.policy.${policy}.hint`)}
          disabled={disabled || busy}
          onClick={() => choose(policy)}
        >
          {t(`sync.policy.${policy}.label`)}
        </button>
      ))}
    </span>
  );
}

type Opened = { dialog: 'conflict' | 'missing'; item: SyncItem } | null;

// Host keys ssh reads on this computer that no other device gets: how many, the first of them
// and why each stays.
function KeptHostLines({ item }: { item: SyncItem }) {
  const t = useT();
  const more = item.keptCount - item.keptLines.length;
  return (
    <details className="sync-kept-lines" data-kept={item.keptCount}>
      <summary>{t('sync.items.kept.summary', { count: item.keptCount })}</summary>
      <p className="hint">{t('sync.items.kept.why')}</p>
      <ul>
        {item.keptLines.map((line, index) => (
          <li key={index}>
            <code data-selectable>{line.text}</code>
            <span className="hint">{t(`sync.items.kept.reason.${line.reason}`)}</span>
          </li>
        ))}
      </ul>
      {more > 0 && <p className="hint">{t('sync.items.kept.more', { count: more })}</p>}
    </details>
  );
}

function ItemRow({ item, disabled, onOpen }: { item: SyncItem; disabled: boolean; onOpen: (opened: Opened) => void }) {
  const t = useT();
  const Icon = KIND_ICONS[item.kind];
  const title = itemTitle(item);
  const line = [t(`sync.kind.${item.kind}`)];
  if (item.updatedAt !== null) line.push(relativeTime(item.updatedAt, Date.now()));
  if (item.deviceName) line.push(item.deviceName);
  let control = null;
  if (item.status === 'conflict') {
    control = (
      <button
        type="button"
        className="button secondary small"
        disabled={disabled}
        onClick={() => onOpen({ dialog: 'conflict', item })}
      >
        {t('sync.items.resolve')}
      </button>
    );
  } else if (item.status === 'missingLocal') {
    control = (
      <button
        type="button"
        className="button secondary small"
        disabled={disabled}
        onClick={() => onOpen({ dialog: 'missing', item })}
      >
        {t('sync.items.whatToDo')}
      </button>
    );
  } else if (item.status === 'ask') {
    control = <DecisionButtons item={item} disabled={disabled} small />;
  } else if (hasPolicySelect(item.status)) {
    control = <PolicySelect item={item} disabled={disabled} />;
  }
  return (
    <li
      className={item.keptCount > 0 ? 'sync-item with-kept' : 'sync-item'}
      data-item={item.id}
      data-status={item.status}
      data-attention={needsDecision(item) || undefined}
    >
      <Icon size={16} className="sync-item-icon" aria-hidden="true" />
      <div className="sync-item-text">
        <code className="sync-item-title" title={title} data-selectable>
          {title}
        </code>
        <span className="hint">{line.join(' · ')}</span>
      </div>
      <StatusBadge status={item.status} held={heldReason(item)} unwritable={item.unwritableReason ?? null} />
      {control}
      {item.keptCount > 0 && <KeptHostLines item={item} />}
    </li>
  );
}

export function SyncItemList({ items, disabled }: { items: readonly SyncItem[]; disabled: boolean }) {
  const t = useT();
  const [filter, setFilter] = useState<ItemFilter>('all');
  const [opened, setOpened] = useState<Opened>(null);
  const waiting = items.filter(needsDecision).length;
  const shown = sortSyncItems(filterItems(items, filter));
  let body;
  if (items.length === 0) body = <p className="hint">{t('sync.items.emptyFirst')}</p>;
  else if (shown.length === 0)
    body = <p className="hint">{filter === 'attention' ? t('sync.items.allResolved') : t('common.nothingFound')}</p>;
  else {
    body = (
      <ul className="sync-item-list" aria-label={t('sync.items.list')}>
        {shown.map((item) => (
          <ItemRow key={item.id} item={item} disabled={disabled} onOpen={setOpened} />
        ))}
      </ul>
    );
  }
  // The opened item follows the status, so a dialog sees the item's latest device name.
  const current = opened && (items.find((item) => item.id === opened.item.id) ?? opened.item);
  return (
    <section id={ITEM_LIST_ID} className="settings-block sync-items" tabIndex={-1} aria-labelledby="sync-items-title">
      <div className="block-head">
        <h3 id="sync-items-title">
          {t('sync.items.title')} <span className="badge">{items.length}</span>
        </h3>
        <Segmented
          label={t('sync.items.show')}
          values={ITEM_FILTERS}
          value={filter}
          onChange={setFilter}
          text={(value) =>
            value === 'attention' && waiting > 0
              ? `${t('sync.items.attention')} · ${waiting}`
              : t(`sync.items.${value}`)
          }
        />
      </div>
      <div className="card">{body}</div>
      {current && opened.dialog === 'conflict' && <ConflictDialog item={current} onClose={() => setOpened(null)} />}
      {current && opened.dialog === 'missing' && <MissingDialog item={current} onClose={() => setOpened(null)} />}
    </section>
  );
}

// The sync row of a key card: the key's item by file name, shown while a vault exists.
export function KeySyncRow({ fileName }: { fileName: string }) {
  const t = useT();
  const view = useSync((state) => state.view);
  if (view === null || !isActiveStatus(view.status)) return null;
  const locked = view.status === 'locked';
  const item = view.items.find((entry) => entry.kind === 'sshKey' && entry.name === fileName);
  let control = null;
  if (item?.status === 'ask') control = <DecisionButtons item={item} disabled={locked} small />;
  else if (item && hasPolicySelect(item.status)) control = <PolicySelect item={item} disabled={locked} wide />;
  else if (item?.status === 'conflict' || item?.status === 'missingLocal') {
    control = (
      <button type="button" className="link-button" disabled={locked} onClick={() => openSettings('sync')}>
        {t('sync.keyRow.resolveInSettings')}
      </button>
    );
  }
  return (
    <div className="key-sync-row" data-key-sync={fileName}>
      <div className="key-sync-head">
        <span className="key-sync-caption">{t('sync.keyRow.title')}</span>
        {item ? (
          <StatusBadge status={item.status} />
        ) : (
          <span className="hint">{locked ? t('sync.status.locked.title') : t('sync.keyRow.notChecked')}</span>
        )}
      </div>
      {control}
    </div>
  );
}
