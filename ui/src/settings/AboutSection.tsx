import { Check, Copy } from 'lucide-react';

import { useT } from '../i18n/lookup';
import { supportText, useAppInfo, type SupportRow } from '../lib/appInfo';
import { useCopy } from '../lib/clipboard';
import { AboutDetails, AppLogo, LicenseLine } from '../shell/about';
import { SectionHeader } from './SectionHeader';

// Server, device name and device id of this installation come from the account view; until it
// is known they read "…", on screen and in the copied text.
function installationRows(t: (key: string) => string): SupportRow[] {
  return [
    { label: t('settings.about.server'), value: '…' },
    { label: t('settings.about.deviceName'), value: '…' },
    { label: t('settings.about.deviceId'), value: '…' },
  ];
}

export function AboutSection() {
  const t = useT();
  const state = useAppInfo();
  const copy = useCopy();
  const rows = installationRows(t);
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
          <button type="button" className="button secondary" onClick={() => void copy.copy('about', supportText(state.info, rows))}>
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
