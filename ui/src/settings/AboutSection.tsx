import { Check, Copy } from 'lucide-react';
import { useEffect } from 'react';

import { useT } from '../i18n/lookup';
import { loadAccount, useAccount } from '../account/store';
import { supportText, useAppInfo, type SupportRow } from '../lib/appInfo';
import { useCopy } from '../lib/clipboard';
import { hasCore } from '../lib/host';
import type { AccountView } from '../lib/types';
import { AboutDetails, AppLogo, LicenseLine } from '../components/about';
import { UpdatesSection } from '../update/UpdatesSection';
import { SectionHeader } from '../components/SectionHeader';

// Server, device name and device id of this installation come from the account view; until it
// is known they read "…", on screen and in the copied text.
function installationRows(t: (key: string) => string, view: AccountView | null): SupportRow[] {
  return [
    { label: t('settings.about.server'), value: view?.server ?? '…' },
    { label: t('settings.about.deviceName'), value: view?.deviceName ?? '…' },
    { label: t('settings.about.deviceId'), value: view?.deviceId ?? '…' },
  ];
}

export function AboutSection() {
  const t = useT();
  const state = useAppInfo();
  const copy = useCopy();
  const view = useAccount((account) => account.view);
  const rows = installationRows(t, view);
  // The rows show this installation as the core has it now.
  useEffect(() => {
    if (hasCore()) void loadAccount();
  }, []);
  const copied = copy.copied === 'about';
  return (
    <>
      <SectionHeader title={t('settings.sections.about')} />
      <div className="card about-card">
        <div className="about-head">
          <AppLogo />
          <div>
            <div className="about-name">{t('app.name')}</div>
            <p className="about-tagline">{t('about.tagline')}</p>
          </div>
        </div>
        <hr className="divider" />
        <AboutDetails state={state} />
      </div>
      <UpdatesSection />
      <section className="settings-block">
        <h3>{t('settings.about.installation')}</h3>
        <div className="card">
          <dl className="installation-rows">
            {rows.map((row) => (
              <div key={row.label} className="installation-row">
                <dt>{row.label}</dt>
                <dd data-selectable title={row.value}>
                  {row.value}
                </dd>
              </div>
            ))}
          </dl>
          <button
            type="button"
            className="button secondary"
            onClick={() => void copy.copy('about', supportText(state.info, rows))}
          >
            {copied ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
            {copied ? t('common.copied') : t('settings.about.copy')}
          </button>
          {copy.error && <p className="error-line">{copy.error}</p>}
        </div>
      </section>
      <p className="hint">{t('settings.about.privacy')}</p>
      <LicenseLine />
    </>
  );
}
