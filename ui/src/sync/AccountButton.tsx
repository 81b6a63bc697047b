// The account and sync button at the foot of the connections sidebar: an invitation to sign in
// until the account is known to be signed in, then who is signed in and how sync stands.
import { Loader2, UserRound } from 'lucide-react';
import { useEffect, useState } from 'react';

import { useT } from '../i18n/lookup';
import { displayName, initials, useAccount } from '../account/store';
import { useSync } from './store';
import { syncSummary } from './text';
import { openSettings } from '../lib/navigation';

// The summary's relative time is read again this often.
export const SUMMARY_REFRESH_MS = 60_000;

function useNow(everyMs: number): number {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), everyMs);
    return () => clearInterval(timer);
  }, [everyMs]);
  return now;
}

function SyncButton() {
  const t = useT();
  const user = useAccount((state) => state.view?.user ?? null);
  const view = useSync((state) => state.view);
  const now = useNow(SUMMARY_REFRESH_MS);
  const name = displayName(user);
  const summary = syncSummary(view, now);
  return (
    <button
      type="button"
      className="sidebar-account"
      data-account="signedIn"
      aria-label={t('shell.account.openSync', { name, status: summary.text })}
      onClick={() => openSettings('sync')}
    >
      <span className="avatar small" aria-hidden="true">
        {initials(user)}
        <span className="sync-dot" data-tone={summary.tone} />
      </span>
      <span className="sidebar-account-text">
        <span className="sidebar-account-name">{name}</span>
        <span className="sidebar-account-status" data-tone={summary.tone}>
          {summary.text}
        </span>
      </span>
    </button>
  );
}

export function AccountButton() {
  const t = useT();
  const signedIn = useAccount((state) => state.view?.signedIn ?? null);
  const signingIn = useAccount((state) => state.login !== null);
  if (signedIn === true) return <SyncButton />;
  return (
    <button type="button" className="sidebar-account" data-account="signedOut" onClick={() => openSettings('account')}>
      <span className="avatar small" aria-hidden="true">
        {signingIn ? <Loader2 size={14} className="spinner" /> : <UserRound size={14} />}
      </span>
      <span className="sidebar-account-text">
        <span className="sidebar-account-name">
          {signingIn ? t('shell.account.signingIn') : t('shell.account.signIn')}
        </span>
        <span className="hint">
          {signedIn === false ? t('shell.account.signInHint') : t('shell.account.signInHintPlatform')}
        </span>
      </span>
    </button>
  );
}
