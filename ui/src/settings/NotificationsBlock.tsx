// The system-notifications switch. The core's stored language is never changed through it: a
// save sends back the locale read just before it.
import { Switch } from 'radix-ui';
import { useEffect, useRef, useState } from 'react';

import { translate, useT } from '../i18n/lookup';
import { appSettingsApi } from '../lib/api';
import { hasCore } from '../lib/host';
import type { AppSettings } from '../lib/types';

export function NotificationsBlock() {
  const t = useT();
  const [settings, setSettings] = useState<AppSettings | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);

  // Read once when the block is made.
  useEffect(() => {
    live.current = true;
    if (hasCore()) {
      appSettingsApi.get().then(
        (answer) => {
          if (live.current) setSettings(answer);
        },
        () => {
          if (live.current) setError(translate('settings.notifications.saveFailed'));
        },
      );
    }
    return () => {
      live.current = false;
    };
  }, []);

  const change = async (value: boolean) => {
    const before = settings;
    if (!before) return;
    setSaving(true);
    setError(null);
    setSettings({ ...before, notifications: { ...before.notifications, system: value } });
    try {
      const current = await appSettingsApi.get();
      const saved = await appSettingsApi.set({ locale: current.locale, notifications: { system: value } });
      if (live.current) setSettings(saved);
    } catch {
      if (live.current) {
        setSettings(before);
        setError(translate('settings.notifications.saveFailed'));
      }
    } finally {
      if (live.current) setSaving(false);
    }
  };

  return (
    <section className="settings-block">
      <h3>{t('settings.notifications.title')}</h3>
      <div className="card settings-row">
        <div className="settings-row-text">
          <label htmlFor="notifications-system">{t('settings.notifications.system')}</label>
          <p className="hint">{t('settings.notifications.systemHint')}</p>
        </div>
        <Switch.Root
          id="notifications-system"
          className="switch"
          checked={settings ? settings.notifications.system : true}
          disabled={!settings || saving}
          onCheckedChange={(value) => void change(value)}
        >
          <Switch.Thumb className="switch-thumb" />
        </Switch.Root>
      </div>
      {error && <p className="error-line">{error}</p>}
    </section>
  );
}
