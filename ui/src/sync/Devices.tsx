// The account's devices: this computer first, then the others by when they were last seen, with
// revoking for the ones still connected.
import { Apple, Laptop, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';

import { ErrorLine } from '../components/ErrorLine';
import { useDialogCall } from '../components/DialogFrame';
import { useT } from '../i18n/lookup';
import { syncApi } from '../lib/api';
import { errorPhrase, type ErrorPhrase } from '../lib/errors';
import { relativeTime } from '../lib/relativeTime';
import { useSync } from './store';
import type { SyncDevice } from '../lib/types';
import { DialogButtons, SyncDialog } from './SyncParts';

const PLATFORMS: Readonly<Record<string, string>> = {
  windows: 'Windows',
  macos: 'macOS',
  linux: 'Linux',
  ios: 'iOS',
  android: 'Android',
};

export function platformName(platform: string): string {
  return PLATFORMS[platform.toLowerCase()] ?? platform;
}

const seenAt = (device: SyncDevice) => device.lastSeenAt || device.lastSyncAt || 0;

export function sortDevices(devices: readonly SyncDevice[]): SyncDevice[] {
  return [...devices].sort(
    (a, b) => Number(b.current) - Number(a.current) || Number(a.revoked) - Number(b.revoked) || seenAt(b) - seenAt(a),
  );
}

function RevokeDialog({
  device,
  onClose,
  onRevoked,
}: {
  device: SyncDevice | null;
  onClose: () => void;
  onRevoked: (list: SyncDevice[]) => void;
}) {
  const t = useT();
  const name = device?.name ?? '';
  const close = () => {
    clearError();
    onClose();
  };
  const { busy, error, run, clearError } = useDialogCall(close);
  const revoke = () => {
    if (device)
      void run(async () => onRevoked(await syncApi.revokeDevice(device.deviceId)), t('sync.devices.revoked', { name }));
  };
  return (
    <SyncDialog
      open={device !== null}
      onClose={close}
      busy={busy}
      title={t('sync.devices.revokeTitle', { name })}
      text={t('sync.devices.revokeText')}
    >
      <ErrorLine error={error} />
      <DialogButtons busy={busy} onCancel={close} label={t('sync.devices.revoke')} destructive onConfirm={revoke} />
    </SyncDialog>
  );
}

export function Devices() {
  const t = useT();
  const lastSyncAt = useSync((state) => state.view?.lastSyncAt ?? null);
  const [devices, setDevices] = useState<SyncDevice[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<ErrorPhrase | null>(null);
  const [revoking, setRevoking] = useState<SyncDevice | null>(null);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      setDevices(await syncApi.devices());
      setError(null);
    } catch (rejection) {
      setError(errorPhrase(rejection));
    } finally {
      setLoading(false);
    }
  }, []);
  // On mount and after every successful run, which may have added a device.
  useEffect(() => void load(), [load, lastSyncAt]);

  const now = Date.now();
  return (
    <section className="settings-block sync-devices">
      <div className="block-head">
        <h3>{t('sync.devices.title')}</h3>
        <button type="button" className="button ghost small" disabled={loading} onClick={() => void load()}>
          <RefreshCw size={14} className={loading ? 'spinner' : undefined} aria-hidden="true" />
          {t('common.refresh')}
        </button>
      </div>
      <ErrorLine error={error} />
      {devices === null ? (
        !error && <p className="hint">{t('common.loading')}</p>
      ) : (
        <ul className="card device-list" aria-label={t('sync.devices.list')}>
          {sortDevices(devices).map((device) => {
            const Icon = device.platform.toLowerCase() === 'macos' ? Apple : Laptop;
            return (
              <li key={device.deviceId} className="device-row" data-revoked={device.revoked || undefined}>
                <Icon size={18} aria-hidden="true" />
                <div className="device-text">
                  <div className="device-name">
                    <span data-selectable>{device.name}</span>
                    {device.current && <span className="badge brand">{t('sync.devices.thisComputer')}</span>}
                    {device.revoked && <span className="badge warn">{t('sync.devices.revokedBadge')}</span>}
                  </div>
                  <div className="hint">
                    {t('sync.devices.line', {
                      platform: platformName(device.platform),
                      version: device.appVersion,
                      // This computer's last sync is the one the status above reports: the
                      // service's record of it may lag or never be kept.
                      when: relativeTime(device.current ? lastSyncAt : device.lastSyncAt, now),
                    })}
                  </div>
                </div>
                {!device.current && !device.revoked && (
                  <button type="button" className="button secondary small" onClick={() => setRevoking(device)}>
                    {t('sync.devices.revoke')}
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      <RevokeDialog device={revoking} onClose={() => setRevoking(null)} onRevoked={setDevices} />
    </section>
  );
}
