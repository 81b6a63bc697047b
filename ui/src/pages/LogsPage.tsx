// The logs page: this session's connection log and the sync activity log, with one search and
// level filter for both. While it is shown every entry counts as seen by the logs badge.
import { CircleX, Info, TriangleAlert } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';

import { markLogSeen } from '../connections/pages';
import { SearchField } from '../components/SearchField';
import { Segmented } from '../components/Segmented';
import { useT } from '../i18n/lookup';
import { useCopy } from '../lib/clipboard';
import { errorPhrase, type ErrorPhrase } from '../lib/errors';
import { ErrorDetails } from '../components/ErrorLine';
import type { SyncLogEntry } from '../lib/types';
import { clearLog, wordedLog, type LogLevel, type SyncLogSource } from '../lib/log';
import { syncLogDetail, syncLogSentence } from '../lib/causeWords';
import { openSettings } from '../lib/navigation';
import { useLog } from '../lib/log';
import { LoadFailed, PageHeader, PageState } from '../components/PageParts';
import {
  filterLog,
  logText,
  readLogsTab,
  rowTime,
  writeLogsTab,
  type FilterableEntry,
  type LevelFilter,
  type LogsTab,
} from './logs';

const LEVELS: readonly LevelFilter[] = ['all', 'problems'];

const LEVEL_ICONS = { info: Info, warn: TriangleAlert, error: CircleX } satisfies Record<LogLevel, typeof Info>;

function LogRows({ entries }: { entries: readonly (FilterableEntry & { id?: number })[] }) {
  const t = useT();
  return (
    <ol className="log-rows" aria-label={t('logs.entries')}>
      {entries.map((entry, index) => {
        const Icon = LEVEL_ICONS[entry.level];
        return (
          <li key={entry.id ?? index} className="log-row" data-level={entry.level}>
            <time dateTime={new Date(entry.at).toISOString()}>{rowTime(entry.at)}</time>
            <span className="log-level">
              <Icon size={14} aria-hidden="true" />
              {t(`logs.level.${entry.level}`)}
            </span>
            <span className="log-text" data-selectable>
              {entry.alias && <strong className="log-alias">{entry.alias}</strong>} {entry.message}
              <ErrorDetails detail={entry.detail} className="log-detail" />
            </span>
          </li>
        );
      })}
    </ol>
  );
}

// The sync engine's log, read when the tab shows and again after every status change.
function SyncLogTab({ source, level, query }: { source: SyncLogSource; level: LevelFilter; query: string }) {
  const t = useT();
  const [entries, setEntries] = useState<SyncLogEntry[] | null>(null);
  const [error, setError] = useState<ErrorPhrase | null>(null);
  // Only the newest load may answer: an older one may end after it.
  const loads = useRef(0);
  const load = useCallback(async () => {
    const seq = ++loads.current;
    try {
      const answer = await source.load();
      if (seq !== loads.current) return;
      setEntries(answer);
      setError(null);
    } catch (rejection) {
      if (seq === loads.current) setError(errorPhrase(rejection));
    }
  }, [source]);
  useEffect(() => {
    void load();
    const unsubscribe = source.subscribe(() => void load());
    return () => {
      loads.current++;
      unsubscribe();
    };
  }, [source, load]);

  // Worded in the language in force: a change of language words the shown log again.
  const worded = useMemo(
    () =>
      entries?.map((entry) => {
        const detail = syncLogDetail(entry);
        return {
          at: entry.at,
          level: entry.level,
          message: syncLogSentence(entry, t),
          ...(detail !== undefined ? { detail } : {}),
        };
      }) ?? null,
    [entries, t],
  );
  if (error) return <LoadFailed error={error} onRetry={() => void load()} />;
  if (worded === null) return <p className="page-state">{t('common.loading')}</p>;
  const shown = filterLog(worded, level, query);
  return (
    <>
      <div className="page-toolbar">
        <button type="button" className="button secondary small" onClick={() => void load()}>
          {t('common.refresh')}
        </button>
      </div>
      {worded.length === 0 ? (
        <p className="page-state">{t('logs.noEntries')}</p>
      ) : shown.length === 0 ? (
        <p className="page-state">{t('common.nothingFound')}</p>
      ) : (
        <LogRows entries={shown} />
      )}
    </>
  );
}

export function LogsPage() {
  const t = useT();
  const entries = useLog((state) => state.log);
  const log = useMemo(() => wordedLog(entries, t), [entries, t]);
  const syncLog = useLog((state) => state.syncLog);
  const [tab, setTab] = useState<LogsTab>(readLogsTab);
  const [level, setLevel] = useState<LevelFilter>('all');
  const [query, setQuery] = useState('');
  const { copied, error: copyError, copy } = useCopy();

  // Before paint, so the badge never shows errors the user is looking at.
  useLayoutEffect(() => markLogSeen(entries), [entries]);

  const chooseTab = (next: LogsTab) => {
    setTab(next);
    writeLogsTab(next);
  };

  let body;
  if (tab === 'sync') {
    // No sync source exists before sync is set up.
    body = syncLog ? (
      <SyncLogTab source={syncLog} level={level} query={query} />
    ) : (
      <PageState title={t('logs.syncNotSet')} text={t('logs.syncNotSetText')}>
        <button type="button" className="button secondary small" onClick={() => openSettings('sync')}>
          {t('logs.openSync')}
        </button>
      </PageState>
    );
  } else if (log.length === 0) {
    body = <PageState title={t('logs.emptyTitle')} text={t('logs.emptyText')} />;
  } else {
    const shown = filterLog(log, level, query);
    body = shown.length === 0 ? <p className="page-state">{t('common.nothingFound')}</p> : <LogRows entries={shown} />;
  }

  return (
    <section className="page logs-page">
      <PageHeader title={t('logs.title')} description={t('logs.description')}>
        {tab === 'connections' && (
          <>
            <button
              type="button"
              className="button secondary small"
              disabled={log.length === 0}
              onClick={() => void copy('log', logText(log))}
            >
              {copied === 'log' ? t('logs.copied') : t('logs.copy')}
            </button>
            <button
              type="button"
              className="button secondary small"
              aria-label={t('logs.clearLabel')}
              disabled={log.length === 0}
              onClick={clearLog}
            >
              {t('logs.clear')}
            </button>
          </>
        )}
      </PageHeader>
      {copyError && (
        <p className="error-line" role="alert">
          {copyError}
        </p>
      )}
      <div className="page-tabs" role="tablist" aria-label={t('logs.tabs')}>
        {(['connections', 'sync'] as const).map((value) => (
          <button
            key={value}
            type="button"
            role="tab"
            className="page-tab"
            aria-selected={tab === value}
            onClick={() => chooseTab(value)}
          >
            {value === 'connections' ? t('logs.connections') : t('logs.syncTab')}
          </button>
        ))}
      </div>
      {/* The filters sit under the tabs: they apply to whichever log is shown. */}
      <div className="page-toolbar logs-filters" role="toolbar" aria-label={t('logs.which')}>
        <SearchField
          label={t('logs.searchLabel')}
          placeholder={t('logs.searchPlaceholder')}
          value={query}
          onChange={setQuery}
        />
        <Segmented
          label={t('logs.which')}
          values={LEVELS}
          value={level}
          onChange={setLevel}
          text={(value) => t(`logs.${value}`)}
        />
      </div>
      <div role="tabpanel" className="page-body">
        {body}
      </div>
    </section>
  );
}
