// The Sync section of the settings: the status banner, how sync works while there is no vault,
// and while there is one the automatic-sync switch, what is synced, the devices and the vault's
// security.
import { Switch } from 'radix-ui';
import { useState } from 'react';

import { useT } from '../i18n/lookup';
import { showErrorNotice } from '../lib/errors';
import { ErrorLine } from '../components/ErrorLine';
import { isActiveStatus, loadSync, setAutoSync, useSync } from './store';
import { SectionHeader } from '../components/SectionHeader';
import { Devices } from './Devices';
import { SetupDialog } from './SetupDialog';
import { SyncBanner } from './SyncBanner';
import { SyncItemList } from './SyncItems';
import { VaultSecurity } from './VaultSecurity';

const HOW_IT_WORKS = ['local', 'server', 'devices', 'offline'] as const;

function HowItWorks() {
  const t = useT();
  return (
    <section className="settings-block">
      <h3>{t('settings.sync.howItWorks')}</h3>
      <div className="how-cards">
        {HOW_IT_WORKS.map((id) => (
          <div key={id} className="card how-card">
            <strong>{t(`settings.sync.how.${id}Title`)}</strong>
            <p className="hint">{t(`settings.sync.how.${id}Text`)}</p>
          </div>
        ))}
      </div>
    </section>
  );
}

function AutoSyncSwitch({ autoSync }: { autoSync: boolean }) {
  const t = useT();
  const [saving, setSaving] = useState(false);
  const change = async (enabled: boolean) => {
    setSaving(true);
    try {
      await setAutoSync(enabled);
    } catch (rejection) {
      showErrorNotice(rejection);
    } finally {
      setSaving(false);
    }
  };
  return (
    <div className="card settings-row">
      <div className="settings-row-text">
        <label htmlFor="sync-auto">{t('settings.sync.auto')}</label>
        <p className="hint">{t('settings.sync.autoHint')}</p>
      </div>
      <Switch.Root
        id="sync-auto"
        className="switch"
        checked={autoSync}
        disabled={saving}
        onCheckedChange={(value) => void change(value)}
      >
        <Switch.Thumb className="switch-thumb" />
      </Switch.Root>
    </div>
  );
}

export function SyncSection() {
  const t = useT();
  const view = useSync((state) => state.view);
  const loadError = useSync((state) => state.loadError);
  // Owned here, above everything that depends on the status: setting up changes the status, and
  // the phrase step must outlive that change.
  const [settingUp, setSettingUp] = useState(false);

  let body;
  if (view === null) {
    body = loadError ? (
      <div className="load-failed">
        <ErrorLine error={loadError} />
        <button type="button" className="button secondary" onClick={() => void loadSync()}>
          {t('common.retry')}
        </button>
      </div>
    ) : (
      <p className="hint">{t('common.loading')}</p>
    );
  } else {
    const locked = view.status === 'locked';
    body = (
      <>
        <SyncBanner view={view} onSetup={() => setSettingUp(true)} />
        {isActiveStatus(view.status) ? (
          <>
            {!locked && <AutoSyncSwitch autoSync={view.autoSync} />}
            <SyncItemList items={view.items} disabled={locked} />
            <Devices />
            <VaultSecurity locked={locked} />
          </>
        ) : (
          <HowItWorks />
        )}
      </>
    );
  }
  return (
    <>
      <SectionHeader title={t('settings.sections.sync')} description={t('settings.sync.description')} />
      {body}
      <SetupDialog open={settingUp} onClose={() => setSettingUp(false)} />
    </>
  );
}
