// The Organizations section of the settings: the organisations of the signed-in account with their
// vaults, what the personal vault must be for them to work, and the user's own key fingerprint
// that editors compare before granting access.
import { RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';

import { useT } from '../i18n/lookup';
import { useAccount } from '../account/store';
import { loadOrgs, sortOrgs, useOrgs } from '../sync/orgs';
import { useSync } from '../sync/store';
import { openSettings } from '../lib/navigation';
import { LoadFailed } from '../components/PageParts';
import { SectionHeader } from '../components/SectionHeader';
import { OrgCard } from './OrgCard';
import { OwnFingerprint } from './OrgParts';

// Loads the store and tells whether a load it started is still running.
function useOrgLoad() {
  const [running, setRunning] = useState(0);
  const load = useCallback(async () => {
    setRunning((count) => count + 1);
    try {
      await loadOrgs();
    } finally {
      setRunning((count) => count - 1);
    }
  }, []);
  return { loading: running > 0, load };
}

function SignInCard() {
  const t = useT();
  return (
    <div className="card settings-row" data-card="signIn">
      <p className="settings-row-text">{t('settings.orgs.signInHint')}</p>
      <button type="button" className="button primary" onClick={() => openSettings('account')}>
        {t('settings.orgs.signIn')}
      </button>
    </div>
  );
}

function PersonalVaultNotice({ text }: { text: string }) {
  const t = useT();
  return (
    <div className="warn-line settings-row" role="note">
      <p className="settings-row-text">{text}</p>
      <button type="button" className="button secondary small" onClick={() => openSettings('sync')}>
        {t('settings.orgs.openSync')}
      </button>
    </div>
  );
}

function OrgList({ onRetry }: { onRetry: () => void }) {
  const t = useT();
  const orgs = useOrgs((state) => state.orgs);
  const error = useOrgs((state) => state.error);
  const fingerprint = useSync((state) => state.view?.identityFingerprint ?? null);
  // A failure stands in the list's place until a load succeeds; the store keeps the last list.
  let body;
  if (error) {
    body = <LoadFailed className="load-failed" error={error.error} onRetry={onRetry} />;
  } else if (orgs === null) {
    body = <p className="hint">{t('settings.orgs.loading')}</p>;
  } else if (orgs.length === 0) {
    body = <p className="hint">{t('settings.orgs.empty')}</p>;
  } else {
    body = (
      <ul className="org-list" aria-label={t('settings.orgs.list')}>
        {sortOrgs(orgs).map((org) => (
          <OrgCard key={org.orgId} org={org} fingerprint={fingerprint} />
        ))}
      </ul>
    );
  }
  return <div className="settings-block org-block">{body}</div>;
}

export function OrgsSection() {
  const t = useT();
  const account = useAccount((state) => state.view);
  const signedIn = account?.signedIn === true;
  const vaultStatus = useSync((state) => state.view?.status);
  const fingerprint = useSync((state) => state.view?.identityFingerprint ?? null);
  // The statuses in which organisation vaults cannot be opened; entering or leaving one reloads.
  const blocked = vaultStatus === 'noVault' || vaultStatus === 'locked' ? vaultStatus : null;
  const { loading, load } = useOrgLoad();

  useEffect(() => {
    if (signedIn) void load();
  }, [signedIn, blocked, load]);

  let body;
  if (account === null) {
    body = <p className="hint">{t('common.loading')}</p>;
  } else if (!signedIn) {
    body = <SignInCard />;
  } else {
    body = (
      <>
        {blocked === 'locked' && <PersonalVaultNotice text={t('settings.orgs.unlockFirst')} />}
        {blocked === 'noVault' && <PersonalVaultNotice text={t('settings.orgs.setupFirst')} />}
        {blocked === null && fingerprint && <OwnFingerprint fingerprint={fingerprint} />}
        <OrgList onRetry={() => void load()} />
      </>
    );
  }
  return (
    <>
      <SectionHeader title={t('settings.sections.orgs')} description={t('settings.orgs.description')}>
        {signedIn && (
          <button type="button" className="button secondary small" disabled={loading} onClick={() => void load()}>
            <RefreshCw size={14} className={loading ? 'spinner' : undefined} aria-hidden="true" />
            {t('common.refresh')}
          </button>
        )}
      </SectionHeader>
      {body}
    </>
  );
}
