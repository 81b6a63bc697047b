// The status banner at the top of the Sync section: what the engine is doing, the one action that
// fits, the progress of a run and, while the vault is locked, the unlock form.
import { CircleAlert, CircleCheck, Lock, RefreshCw, Settings2, UserRound, WifiOff } from 'lucide-react';
import { useState, type FormEvent } from 'react';

import { ErrorLine } from '../components/ErrorLine';
import { Segmented } from '../components/Segmented';
import { useT } from '../i18n/lookup';
import { errorPhrase, kindOf, type ErrorPhrase } from '../lib/errors';
import { useSaveGuard } from '../lib/saveGuard';
import { relativeTime } from '../lib/relativeTime';
import { syncNow, unlockVault, useSync } from './store';
import { attentionCounts, normalisePhrase, PHRASE_WORDS, phraseWords, progressPercent } from './text';
import type { SyncStatus } from '../lib/types';
import { openSettings } from '../lib/navigation';
import { ITEM_LIST_ID } from './SyncItems';
import { PasswordInput, Spinner } from './SyncParts';

const ICONS = {
  signedOut: UserRound,
  noVault: Settings2,
  locked: Lock,
  idle: CircleCheck,
  syncing: RefreshCw,
  offline: WifiOff,
  error: CircleAlert,
} satisfies Record<SyncStatus['status'], typeof Lock>;

const UNLOCK_MODES = ['password', 'phrase'] as const;

function UnlockForm() {
  const t = useT();
  const [mode, setMode] = useState<'password' | 'phrase'>('password');
  const [password, setPassword] = useState('');
  const [phrase, setPhrase] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ErrorPhrase | null>(null);
  // The password or phrase the vault refused, shown on its field until it is changed.
  const [refused, setRefused] = useState<{ mode: 'password' | 'phrase'; value: string } | null>(null);
  const form = useSaveGuard<HTMLFormElement>();
  const count = phraseWords(phrase).length;
  const ready = mode === 'password' ? password !== '' : count === PHRASE_WORDS;
  const problem = (of: 'password' | 'phrase', value: string, key: string) =>
    refused !== null && refused.mode === of && refused.value === value ? t(key) : null;
  const passwordProblem = problem('password', password, 'sync.unlock.wrongPassword');
  const phraseProblem = problem('phrase', phrase, 'sync.unlock.wrongPhrase');

  const choose = (next: 'password' | 'phrase') => {
    setMode(next);
    setError(null);
  };
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!ready || busy) return;
    setBusy(true);
    setError(null);
    try {
      await unlockVault(mode === 'password' ? { password } : { recoveryPhrase: normalisePhrase(phrase) });
      setPassword('');
      setPhrase('');
    } catch (rejection) {
      if (kindOf(rejection) === 'wrongPassword') {
        setRefused({ mode, value: mode === 'password' ? password : phrase });
        form.focusOnceShown();
      } else {
        setError(errorPhrase(rejection));
      }
    } finally {
      setBusy(false);
    }
  };

  return (
    <form ref={form.scope} className="unlock-form" onSubmit={(event) => void submit(event)} noValidate>
      <Segmented
        label={t('sync.unlock.mode')}
        values={UNLOCK_MODES}
        value={mode}
        onChange={choose}
        text={(value) => t(`sync.unlock.${value}`)}
      />
      {mode === 'password' ? (
        <PasswordInput
          label={t('sync.unlock.passwordLabel')}
          value={password}
          onChange={setPassword}
          autoComplete="current-password"
          problem={passwordProblem}
        />
      ) : (
        <label className="field">
          <span className="field-label">{t('sync.unlock.phrase')}</span>
          <textarea
            className="input"
            rows={3}
            spellCheck={false}
            autoComplete="off"
            placeholder={t('sync.unlock.phrasePlaceholder')}
            value={phrase}
            aria-invalid={phraseProblem !== null}
            onChange={(event) => setPhrase(event.target.value)}
          />
          <span className="hint">{t('sync.unlock.words', { count, total: PHRASE_WORDS })}</span>
          {phraseProblem && <span className="error-line">{phraseProblem}</span>}
        </label>
      )}
      <ErrorLine error={error} />
      <div>
        <button type="submit" className="button primary" disabled={!ready || busy}>
          {busy && <Spinner />}
          {mode === 'password' ? t('sync.unlock.unlock') : t('sync.unlock.unlockPhrase')}
        </button>
      </div>
    </form>
  );
}

function SyncNowButton({ status }: { status: SyncStatus['status'] }) {
  const t = useT();
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<ErrorPhrase | null>(null);
  if (status === 'syncing') {
    return (
      <button type="button" className="button secondary" disabled>
        <Spinner />
        {t('sync.banner.syncing')}
      </button>
    );
  }
  const run = async () => {
    setRunning(true);
    setError(null);
    try {
      await syncNow();
    } catch (rejection) {
      setError(errorPhrase(rejection));
    } finally {
      setRunning(false);
    }
  };
  return (
    <div className="banner-action">
      <button type="button" className="button secondary" disabled={running} onClick={() => void run()}>
        {running ? <Spinner /> : <RefreshCw size={14} aria-hidden="true" />}
        {status === 'idle' ? t('sync.banner.syncNow') : t('common.retry')}
      </button>
      <ErrorLine error={error} />
    </div>
  );
}

function RunProgress() {
  const t = useT();
  const progress = useSync((state) => state.progress);
  const percent = progressPercent(progress);
  return (
    <div className="sync-progress">
      <div
        className="progress-bar"
        role="progressbar"
        aria-label={t('sync.banner.progress')}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent ?? undefined}
        data-indeterminate={percent === null ? '' : undefined}
      >
        <div className="progress-fill" style={percent === null ? undefined : { width: `${percent}%` }} />
      </div>
      {progress && (
        <span className="hint">
          {t('sync.banner.stageProgress', {
            stage: t(`sync.banner.stages.${progress.stage}`),
            done: progress.done,
            total: progress.total,
          })}
        </span>
      )}
    </div>
  );
}

// Brings the item list into view and puts the focus on it, without motion when it is unwanted.
export function showItemList(): void {
  const list = document.getElementById(ITEM_LIST_ID);
  if (!list) return;
  const still = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
  list.scrollIntoView?.({ behavior: still ? 'auto' : 'smooth', block: 'start' });
  list.focus({ preventScroll: true });
}

const ATTENTION_PARTS = [
  ['conflict', 'sync.banner.conflicts'],
  ['ask', 'sync.banner.asks'],
  ['missingLocal', 'sync.banner.missing'],
] as const;

function AttentionButton({ items }: { items: SyncStatus['items'] }) {
  const t = useT();
  const counts = attentionCounts(items);
  const parts = ATTENTION_PARTS.filter(([status]) => counts[status] > 0).map(([status, key]) =>
    t(key, { count: counts[status] }),
  );
  if (parts.length === 0) return null;
  return (
    <button type="button" className="attention-button" onClick={showItemList}>
      <CircleAlert size={16} aria-hidden="true" />
      <span className="attention-text">{t('sync.banner.attention', { list: parts.join(' · ') })}</span>
      <span className="attention-show">{t('sync.banner.toList')}</span>
    </button>
  );
}

export function SyncBanner({ view, onSetup }: { view: SyncStatus; onSetup: () => void }) {
  const t = useT();
  const { status } = view;
  const Icon = ICONS[status];
  const lastError = status === 'error' && view.lastError ? errorPhrase(view.lastError) : null;
  const showsLastSync = status === 'idle' || status === 'offline' || status === 'error' || status === 'syncing';
  return (
    <section className="card sync-banner" data-status={status} aria-labelledby="sync-banner-title">
      <div className="sync-banner-head">
        <Icon size={20} className="sync-banner-icon" aria-hidden="true" />
        <div className="sync-banner-text">
          <h3 id="sync-banner-title">{t(`sync.status.${status}.title`)}</h3>
          {status === 'offline' ? (
            <p>
              <strong>{t('sync.status.offline.description')}</strong>
            </p>
          ) : (
            <p className="hint">{t(`sync.status.${status}.description`)}</p>
          )}
          <ErrorLine error={lastError} />
          {showsLastSync && (
            <p className="hint">
              {t('sync.banner.lastSync', { when: relativeTime(view.lastSyncAt, Date.now()) })}
              {!view.autoSync && ` · ${t('sync.banner.autoOff')}`}
            </p>
          )}
        </div>
        {status === 'signedOut' && (
          <button type="button" className="button primary" onClick={() => openSettings('account')}>
            {t('sync.banner.signIn')}
          </button>
        )}
        {status === 'noVault' && (
          <button type="button" className="button primary" onClick={onSetup}>
            {t('sync.banner.setup')}
          </button>
        )}
        {(status === 'idle' || status === 'offline' || status === 'error' || status === 'syncing') && (
          <SyncNowButton status={status} />
        )}
      </div>
      {status === 'syncing' && <RunProgress />}
      {status === 'locked' ? <UnlockForm /> : <AttentionButton items={view.items} />}
    </section>
  );
}
