// The organisation keys below the keychain: the shared keys of every organisation whose vault is
// open here, and the others as ways into the Organizations section.
import { ChevronRight, Lock } from 'lucide-react';
import { useEffect } from 'react';

import { useT } from '../i18n/lookup';
import { useAccount } from '../account/store';
import { loadOrgs, orgStage, sortOrgs, useOrgs } from '../sync/orgs';
import { openSettings } from '../lib/navigation';
import { LoadFailed } from '../components/PageParts';
import { OrgKeyList } from './OrgKeyList';
import { StageBadge } from './OrgParts';

function OrgKeysBody() {
  const t = useT();
  const orgs = useOrgs((state) => state.orgs);
  const error = useOrgs((state) => state.error);
  if (error) {
    return <LoadFailed error={error.error} frame="sync.orgKeys.loadFailed" onRetry={() => void loadOrgs()} />;
  }
  let list;
  if (orgs === null) {
    list = <p className="hint">{t('settings.orgs.loading')}</p>;
  } else if (orgs.length === 0) {
    list = <p className="hint">{t('sync.orgKeys.empty')}</p>;
  } else {
    const sorted = sortOrgs(orgs);
    const ready = sorted.filter((org) => orgStage(org) === 'ready');
    const others = sorted.filter((org) => orgStage(org) !== 'ready');
    list = (
      <>
        {ready.map((org) => (
          <div key={org.orgId} className="page-card org-keys-of" data-org={org.orgId}>
            <h4>{org.name}</h4>
            <OrgKeyList org={org} />
          </div>
        ))}
        {others.length > 0 && (
          <ul className="org-no-access" aria-label={t('sync.orgKeys.noAccess')}>
            {others.map((org) => (
              <li key={org.orgId}>
                <button type="button" className="button ghost" onClick={() => openSettings('orgs')}>
                  <span>{org.name}</span>
                  <span className="org-no-access-stage">
                    <StageBadge stage={orgStage(org)} />
                    <ChevronRight size={14} aria-hidden="true" />
                  </span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </>
    );
  }
  return list;
}

export function OrgKeysSection() {
  const t = useT();
  const known = useAccount((state) => state.view !== null);
  const signedIn = useAccount((state) => state.view?.signedIn === true);

  useEffect(() => {
    if (signedIn) void loadOrgs();
  }, [signedIn]);

  if (!known) return null;
  return (
    <section className="org-keys-section" aria-label={t('sync.orgKeys.title')}>
      <div className="block-head">
        <h3>{t('sync.orgKeys.title')}</h3>
        {signedIn && (
          <button type="button" className="button secondary small" onClick={() => openSettings('orgs')}>
            {t('sync.orgKeys.manage')}
          </button>
        )}
      </div>
      {signedIn ? (
        <OrgKeysBody />
      ) : (
        <div className="page-state">
          <Lock size={18} aria-hidden="true" />
          <p className="hint">{t('sync.orgKeys.signInHint')}</p>
          <button type="button" className="button primary small" onClick={() => openSettings('account')}>
            {t('sync.orgKeys.signIn')}
          </button>
        </div>
      )}
    </section>
  );
}
