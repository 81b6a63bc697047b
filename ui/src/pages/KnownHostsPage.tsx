// The known hosts page: the app's own known-hosts file, whose keys can be forgotten, and the
// user's ~/.ssh/known_hosts, shown read only.
import { Hash, KeyRound, Lock } from 'lucide-react';
import { useState } from 'react';

import { SearchField } from '../components/SearchField';
import { Tip } from '../components/Tip';
import { Frame } from './HostDialogs';
import { useT } from '../i18n/lookup';
import { knownHostsApi } from '../lib/api';
import { useCopy } from '../lib/clipboard';
import { showFailureNotice } from '../lib/errors';
import { pushNotice } from '../lib/notices';
import type { KnownHostEntry } from '../lib/types';
import { LoadFailed, PageHeader, PageState, ReloadButton, usePageList } from '../components/PageParts';
import { hostNames, isHashed, knownHostKeyType, knownHostMatches } from './knownHosts';

function EntryRow({ entry, onForget }: { entry: KnownHostEntry; onForget?: () => void }) {
  const t = useT();
  const { copied, error, copy } = useCopy();
  const hashed = isHashed(entry);
  const justCopied = copied === entry.id;
  return (
    <li className="page-card known-host" data-entry={entry.id}>
      <div className="known-host-head">
        {hashed ? <Hash size={16} aria-hidden="true" /> : <KeyRound size={16} aria-hidden="true" />}
        {hashed ? (
          <Tip text={entry.hosts}>
            <span className="hint">{t('knownHosts.hashed')}</span>
          </Tip>
        ) : (
          hostNames(entry).map((name) => (
            <strong key={name} className="known-host-name" data-selectable>
              {name}
            </strong>
          ))
        )}
        <span className="badge">{knownHostKeyType(entry.keyType)}</span>
        {entry.marker && <span className="badge">{entry.marker}</span>}
      </div>
      <code className="hint" data-selectable>
        {entry.fingerprint}
      </code>
      <span className="hint">{t('knownHosts.line', { line: entry.line })}</span>
      {error && <p className="error-line">{error}</p>}
      <div className="card-actions">
        <Tip text={justCopied ? t('common.copied') : t('keys.card.copyFingerprint')}>
          <button
            type="button"
            className="button secondary small"
            onClick={() => void copy(entry.id, entry.fingerprint)}
          >
            {justCopied ? t('keys.card.fingerprintCopied') : t('keys.card.copyFingerprint')}
          </button>
        </Tip>
        {onForget ? (
          <button type="button" className="button secondary small" onClick={onForget}>
            {t('knownHosts.forget')}
          </button>
        ) : (
          <Tip text={t('knownHosts.readOnlyHint')}>
            <span className="badge">
              <Lock size={12} aria-hidden="true" /> {t('knownHosts.readOnly')}
            </span>
          </Tip>
        )}
      </div>
    </li>
  );
}

function ForgetDialog({
  entry,
  onClose,
  onDone,
}: {
  entry: KnownHostEntry;
  onClose: () => void;
  onDone: (list: KnownHostEntry[] | null) => void;
}) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  const forget = async () => {
    setBusy(true);
    try {
      const list = await knownHostsApi.remove(entry.id);
      pushNotice({ tone: 'success', text: t('knownHosts.forgotten') });
      onDone(list);
    } catch (rejection) {
      // The line may be gone already: say so and show the files as they are now.
      showFailureNotice(t('knownHosts.forgetFailed'), rejection);
      onDone(null);
    }
  };
  return (
    <Frame
      kind="forget"
      title={t('knownHosts.forgetTitle')}
      description={isHashed(entry) ? t('knownHosts.forgetText') : t('knownHosts.forgetTextHost', { host: entry.hosts })}
      busy={busy}
      error={null}
      submit={t('knownHosts.forget')}
      destructive
      onClose={onClose}
      onSubmit={() => void forget()}
    >
      <p className="dialog-text" data-selectable>
        {knownHostKeyType(entry.keyType)} · <code>{entry.fingerprint}</code>
      </p>
    </Frame>
  );
}

function Section(props: {
  title: string;
  hint: string;
  entries: KnownHostEntry[];
  empty: string;
  onForget?: (entry: KnownHostEntry) => void;
}) {
  const { onForget } = props;
  return (
    <section className="known-hosts-section" aria-label={props.title}>
      <h3>
        {props.title} <span className="section-count">{props.entries.length}</span>
      </h3>
      <p className="hint">{props.hint}</p>
      {props.entries.length === 0 ? (
        <p className="hint">{props.empty}</p>
      ) : (
        <ul className="page-cards">
          {props.entries.map((entry) => (
            <EntryRow key={entry.id} entry={entry} onForget={onForget && (() => onForget(entry))} />
          ))}
        </ul>
      )}
    </section>
  );
}

export function KnownHostsPage() {
  const t = useT();
  const { list, setList, error, load } = usePageList(knownHostsApi.list);
  const [query, setQuery] = useState('');
  const [forgetting, setForgetting] = useState<KnownHostEntry | null>(null);

  let body;
  if (error) {
    body = <LoadFailed error={error} onRetry={() => void load()} />;
  } else if (list === null) {
    body = <p className="hint page-state">{t('knownHosts.reading')}</p>;
  } else if (list.length === 0) {
    body = <PageState title={t('knownHosts.emptyTitle')} text={t('knownHosts.emptyText')} />;
  } else {
    const passing = list.filter((entry) => knownHostMatches(entry, query));
    const searching = query.trim() !== '';
    const nothing = t('common.nothingFound');
    body = (
      <>
        <Section
          title={t('knownHosts.appTitle')}
          hint={t('knownHosts.appHint')}
          entries={passing.filter((entry) => entry.source === 'app')}
          empty={searching ? nothing : t('knownHosts.empty')}
          onForget={setForgetting}
        />
        <Section
          title="~/.ssh/known_hosts"
          hint={t('knownHosts.userHint')}
          entries={passing.filter((entry) => entry.source === 'user')}
          empty={searching ? nothing : t('knownHosts.userEmpty')}
        />
      </>
    );
  }

  return (
    <section className="page known-hosts-page">
      <PageHeader title={t('connections.nav.knownHosts')} description={t('knownHosts.description')}>
        <SearchField
          label={t('knownHosts.searchLabel')}
          placeholder={t('knownHosts.searchPlaceholder')}
          value={query}
          onChange={setQuery}
        />
        <ReloadButton label={t('knownHosts.reload')} tip={t('knownHosts.reloadHint')} onClick={() => void load()} />
      </PageHeader>
      {body}
      {forgetting && (
        <ForgetDialog
          entry={forgetting}
          onClose={() => setForgetting(null)}
          onDone={(answer) => {
            setForgetting(null);
            if (answer) setList(answer);
            else void load();
          }}
        />
      )}
    </section>
  );
}
