// The dialog that settles a conflict: both versions decrypted by the core, compared side by side
// or merged by hand from a draft with conflict markers, and the user's choice sent back. A key
// is never merged: it is kept or taken whole. A config file whose place a private key holds here
// can be neither taken nor kept: the dialog says why and offers no choice. A config version whose
// Include lines would make ssh read private keys as configuration names them before the choice,
// and one that adds lines ssh would refuse names each line and why.
import { useEffect, useMemo, useState } from 'react';

import { ErrorDetails, ErrorLine } from '../components/ErrorLine';
import { RefusedLineList } from '../components/RefusedLineList';
import { unreadConfigLine } from '../lib/causeWords';
import { Segmented } from '../components/Segmented';
import { useDialogCall } from '../components/DialogFrame';
import { useT } from '../i18n/lookup';
import { useLanguage } from '../i18n/locale';
import { syncApi } from '../lib/api';
import { detailInline, errorPhrase, kindOf, type ErrorPhrase } from '../lib/errors';
import { resolveConflict } from './store';
import type { ConflictView, ResolveChoice, SyncItem, UnreadConfigCause } from '../lib/types';
import {
  diffLines,
  hasConflictMarkers,
  mergeDraft,
  pairDiffRows,
  splitLines,
  type DiffCell,
  type DiffTable,
} from './diff';
import { heldPlace, heldReason, itemTitle } from './items';
import { Spinner, SyncDialog } from './SyncParts';

const DONE_KEYS: Readonly<Record<ResolveChoice, string>> = {
  local: 'sync.conflict.keptLocal',
  remote: 'sync.conflict.tookRemote',
  merged: 'sync.conflict.merged',
};

type Side = 'left' | 'right';

const VIEWS = ['compare', 'merge'] as const;

function Cells({ cell, side, differs }: { cell: DiffCell | null; side: Side; differs: boolean }) {
  const t = useT();
  if (cell === null) {
    return (
      <>
        <td className="diff-num" data-empty />
        <td className="diff-text" data-empty />
      </>
    );
  }
  return (
    <>
      <td className="diff-num">{cell.line}</td>
      <td className="diff-text" data-side={differs ? side : undefined}>
        {differs && (
          <span className="sr-only">
            {side === 'left' ? t('sync.conflict.onlyHere') : t('sync.conflict.onlyVault')}
          </span>
        )}
        {cell.text}
      </td>
    </>
  );
}

function CompareTable({ table, device }: { table: DiffTable; device: string | null }) {
  const t = useT();
  return (
    <div className="diff-view">
      <p className="hint">{t('sync.conflict.diffStats', { local: table.local, remote: table.remote })}</p>
      <div className="diff-scroll">
        <table className="diff-table" data-selectable>
          {/* A fixed layout takes its widths from the first row, whose heads span two columns each:
              the columns say theirs, so the line numbers keep to their own narrow one. */}
          <colgroup>
            <col className="diff-num-column" />
            <col />
            <col className="diff-num-column" />
            <col />
          </colgroup>
          <thead>
            <tr>
              <th colSpan={2}>{t('sync.conflict.thisComputer')}</th>
              <th colSpan={2}>{device ? t('sync.conflict.vaultFrom', { device }) : t('sync.conflict.vault')}</th>
            </tr>
          </thead>
          <tbody>
            {table.rows.map((row, index) => (
              <tr key={index} data-kind={row.kind}>
                <Cells cell={row.left} side="left" differs={row.kind !== 'same'} />
                <Cells cell={row.right} side="right" differs={row.kind !== 'same'} />
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}

// The config files that could not be read, each with why in the page's words; the core's English
// list stays behind "Details". A file whose cause this page does not know is named by the English.
function UnreadConfigList({ english, causes }: { english: readonly string[]; causes?: readonly UnreadConfigCause[] }) {
  const t = useT();
  const language = useLanguage();
  const lines = english.map((text, index) => {
    const unread = causes?.[index];
    return (unread && unreadConfigLine(unread, t)) ?? text;
  });
  const worded = causes !== undefined && causes.length === english.length;
  return (
    <>
      <pre className="merge-text" data-selectable>
        {lines.join('\n')}
      </pre>
      {/* In English the worded list says what the core's does. */}
      {worded && !detailInline(language) && <ErrorDetails detail={english.join('\n')} />}
    </>
  );
}

export function ConflictDialog({ item, onClose }: { item: SyncItem; onClose: () => void }) {
  const t = useT();
  const title = itemTitle(item);
  const held = heldReason(item);
  const keyInPlace = held !== null;
  // The vault's version could not be written here: taking it would fail the same way.
  const unwritable = keyInPlace || item.status !== 'conflict' ? null : (item.unwritableReason ?? null);
  const mergeable = item.kind !== 'sshKey' && !keyInPlace;
  const [conflict, setConflict] = useState<ConflictView | null>(null);
  const [loadError, setLoadError] = useState<ErrorPhrase | null>(null);
  const [mode, setMode] = useState<'compare' | 'merge'>('compare');
  // Null while the user has not edited: the draft shows and follows the versions.
  const [edited, setEdited] = useState<string | null>(null);
  const [choice, setChoice] = useState<ResolveChoice | null>(null);
  // Counts the loads of the versions: the vault moving on while the dialog is open loads them again.
  const [loads, setLoads] = useState(0);
  const { busy, error, run } = useDialogCall(onClose);

  useEffect(() => {
    let live = true;
    syncApi.conflict(item.id).then(
      (view) => live && setConflict(view),
      (rejection: unknown) => live && setLoadError(errorPhrase(rejection)),
    );
    return () => {
      live = false;
    };
  }, [item.id, loads]);

  const local = conflict?.local ?? null;
  const remote = conflict?.remote ?? null;
  const table = useMemo(
    () => (local === null || remote === null ? null : pairDiffRows(diffLines(splitLines(local), splitLines(remote)))),
    [local, remote],
  );
  const draft = useMemo(() => (local === null || remote === null ? '' : mergeDraft(local, remote)), [local, remote]);
  const text = edited ?? draft;
  const markers = hasConflictMarkers(text);

  const choose = (next: ResolveChoice) => {
    if (conflict === null) return;
    setChoice(next);
    void run(
      async () => {
        try {
          await resolveConflict(item.id, next, conflict.revision, next === 'merged' ? text : undefined);
        } catch (rejection) {
          // The vault has a newer version than the one shown: nothing was taken, and the new
          // version is shown for the next choice.
          if (kindOf(rejection) === 'syncConflict') {
            setConflict(null);
            setLoads((count) => count + 1);
          }
          throw rejection;
        }
      },
      t(DONE_KEYS[next], { item: title }),
    );
  };
  const device = item.deviceName
    ? t('sync.conflict.namedDevice', { name: item.deviceName })
    : t('sync.conflict.otherDevice');
  const ready = conflict !== null && !busy;
  const merging = mergeable && mode === 'merge';

  let body;
  if (loadError) body = <ErrorLine error={loadError} />;
  else if (conflict === null || table === null) {
    body = (
      <p className="hint">
        <Spinner /> {t('sync.conflict.decrypting')}
      </p>
    );
  } else if (merging) {
    const starts: [string, () => void][] = [
      [t('sync.conflict.startLocal'), () => setEdited(conflict.local)],
      [t('sync.conflict.startRemote'), () => setEdited(conflict.remote)],
    ];
    const base = conflict.base;
    if (base !== null) starts.push([t('sync.conflict.startBase'), () => setEdited(base)]);
    starts.push([t('sync.conflict.markersDraft'), () => setEdited(null)]);
    body = (
      <div className="merge-view">
        <div className="merge-starts">
          {starts.map(([label, start]) => (
            <button key={label} type="button" className="button secondary small" disabled={busy} onClick={start}>
              {label}
            </button>
          ))}
        </div>
        <label className="field">
          <span className="field-label">{t('sync.conflict.mergedText')}</span>
          <textarea
            className="input merge-text"
            rows={14}
            spellCheck={false}
            autoComplete="off"
            disabled={busy}
            value={text}
            onChange={(event) => setEdited(event.target.value)}
          />
        </label>
        {markers && <p className="hint">{t('sync.conflict.markersHint')}</p>}
      </div>
    );
  } else {
    body = <CompareTable table={table} device={item.deviceName} />;
  }

  const choiceButton = (value: ResolveChoice, label: string, primary: boolean, disabled = false) => (
    <button
      type="button"
      className={primary ? 'button primary' : 'button secondary'}
      disabled={!ready || disabled}
      onClick={() => choose(value)}
    >
      {busy && choice === value && <Spinner />}
      {label}
    </button>
  );

  return (
    <SyncDialog
      open
      wide
      busy={busy}
      dirty={edited !== null && edited !== draft}
      onClose={onClose}
      title={t('sync.conflict.title', { item: title })}
      text={
        held !== null
          ? heldPlace(held) === 'unread'
            ? t('sync.conflict.unreadInPlace', { item: title, why: t(`sync.heldWhy.${held}`) })
            : t(`sync.conflict.${heldPlace(held)}InPlace`, { item: title })
          : unwritable !== null
            ? t('sync.conflict.unwritable', { why: t(`sync.unwritableWhy.${unwritable}`) })
            : t(mergeable ? 'sync.conflict.descriptionMerge' : 'sync.conflict.descriptionKeep', { device })
      }
    >
      <div className="dialog-form conflict-dialog" data-dialog="conflict">
        {mergeable && conflict !== null && (
          <Segmented
            label={t('sync.conflict.view')}
            values={VIEWS}
            value={mode}
            onChange={setMode}
            text={(value) => t(`sync.conflict.${value}`)}
          />
        )}
        {!keyInPlace && conflict?.keysReadAsConfig && conflict.keysReadAsConfig.length > 0 && (
          <div className="conflict-commands" data-keys-read-as-config>
            <p className="hint">{t('sync.conflict.keysReadAsConfig')}</p>
            <pre className="merge-text" data-selectable>
              {conflict.keysReadAsConfig.join('\n')}
            </pre>
          </div>
        )}
        {!keyInPlace && conflict?.commands && conflict.commands.length > 0 && (
          <div className="conflict-commands" data-commands>
            <p className="hint">{t('sync.conflict.commands')}</p>
            <pre className="merge-text" data-selectable>
              {conflict.commands.join('\n')}
            </pre>
          </div>
        )}
        {!keyInPlace && conflict?.refusedLines && conflict.refusedLines.length > 0 && (
          <div className="conflict-commands" data-refused-lines>
            <p className="hint">{t('sync.conflict.refusedLines')}</p>
            <RefusedLineList
              lines={conflict.refusedLines}
              count={Math.max(conflict.refusedLineCount ?? 0, conflict.refusedLines.length)}
            />
          </div>
        )}
        {!keyInPlace && conflict?.readAsConfig && conflict.readAsConfig.length > 0 && (
          <div className="conflict-commands" data-read-as-config>
            <p className="hint">{t('sync.conflict.readAsConfig')}</p>
            <pre className="merge-text" data-selectable>
              {conflict.readAsConfig.join('\n')}
            </pre>
          </div>
        )}
        {!keyInPlace && conflict?.unreadConfig && conflict.unreadConfig.length > 0 && (
          <div className="conflict-commands" data-unread-config>
            <p className="hint">{t('sync.conflict.unreadConfig')}</p>
            <UnreadConfigList english={conflict.unreadConfig} causes={conflict.unreadConfigCauses} />
          </div>
        )}
        {body}
        <ErrorLine error={error} />
        <div className="dialog-actions">
          <button type="button" className="button secondary" disabled={busy} onClick={onClose}>
            {t('sync.conflict.later')}
          </button>
          {!keyInPlace && choiceButton('local', t('sync.conflict.keepLocal'), false)}
          {!keyInPlace && unwritable === null && choiceButton('remote', t('sync.conflict.takeRemote'), false)}
          {merging && choiceButton('merged', t('sync.conflict.saveMerge'), true, markers)}
        </div>
      </div>
    </SyncDialog>
  );
}
