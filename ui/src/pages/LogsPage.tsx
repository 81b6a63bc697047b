// The logs page: this session's connection log and the sync activity log, with one search and
// level filter for both. While it is shown every entry counts as seen by the logs badge.
import { CircleX, Info, TriangleAlert } from 'lucide-react';
import { useLayoutEffect, useState } from 'react';

import { markLogSeen } from '../connections/pages';
import { SearchField } from '../components/SearchField';
import { useT } from '../i18n/lookup';
import { useCopy } from '../lib/clipboard';
import { clearLog, useWorkspace, type LogLevel } from '../lib/workspace';
import { PageHeader, PageState } from './PageParts';
import { filterLog, logText, readLogsTab, rowTime, writeLogsTab, type FilterableEntry, type LevelFilter, type LogsTab } from './logs';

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
              {entry.detail && <span className="log-detail">{entry.detail}</span>}
            </span>
          </li>
        );
      })}
    </ol>
  );
}

export function LogsPage() {
  const t = useT();
  const log = useWorkspace((state) => state.log);
  const [tab, setTab] = useState<LogsTab>(readLogsTab);
  const [level, setLevel] = useState<LevelFilter>('all');
  const [query, setQuery] = useState('');
  const { copied, error: copyError, copy } = useCopy();

  // Before paint, so the badge never shows errors the user is looking at.
  useLayoutEffect(() => markLogSeen(log), [log]);

  const chooseTab = (next: LogsTab) => {
    setTab(next);
    writeLogsTab(next);
  };

  let body;
  if (tab === 'sync') {
    // No sync source exists before sync is set up.
    body = <PageState title={t('logs.syncNotSet')} text={t('logs.syncNotSetText')} />;
  } else if (log.length === 0) {
    body = <PageState title={t('logs.emptyTitle')} text={t('logs.emptyText')} />;
  } else {
    const shown = filterLog(log, level, query);
    body = shown.length === 0 ? <p className="page-state">{t('common.nothingFound')}</p> : <LogRows entries={shown} />;
  }

  return (
    <section className="page logs-page">
      <PageHeader title={t('logs.title')} description={t('logs.description')}>
          <SearchField label={t('logs.searchLabel')} placeholder={t('logs.searchPlaceholder')} value={query} onChange={setQuery} />
          <span className="segmented" role="radiogroup" aria-label={t('logs.which')}>
            {(['all', 'problems'] as const).map((value) => (
              <button key={value} type="button" role="radio" className="segment" aria-checked={level === value} onClick={() => setLevel(value)}>
                {t(`logs.${value}`)}
              </button>
            ))}
          </span>
          {tab === 'connections' && (
            <>
              <button type="button" className="button secondary small" disabled={log.length === 0} onClick={() => void copy('log', logText(log))}>
                {copied === 'log' ? t('logs.copied') : t('logs.copy')}
              </button>
              <button type="button" className="button secondary small" aria-label={t('logs.clearLabel')} disabled={log.length === 0} onClick={clearLog}>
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
          <button key={value} type="button" role="tab" className="page-tab" aria-selected={tab === value} onClick={() => chooseTab(value)}>
            {value === 'connections' ? t('logs.connections') : t('logs.syncTab')}
          </button>
        ))}
      </div>
      <div role="tabpanel" className="page-body">
        {body}
      </div>
    </section>
  );
}
