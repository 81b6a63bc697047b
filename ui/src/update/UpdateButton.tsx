// The title bar's update button: shown while a newer release is known or an installation runs;
// it brings the updates block into view.
import { Download, Loader2 } from 'lucide-react';
import { useEffect, useState } from 'react';

import { Tip } from '../components/Tip';
import { formatNumber } from '../i18n/format';
import { useT } from '../i18n/lookup';
import { availableRelease, downloadPercent, isInstallBusy, revealUpdates, useUpdate } from './store';

// A ring filled clockwise from the top by the percentage.
function ProgressRing({ percent }: { percent: number }) {
  const circumference = 2 * Math.PI * 6;
  return (
    <svg width={16} height={16} viewBox="0 0 16 16" aria-hidden="true" className="update-ring">
      <circle cx={8} cy={8} r={6} fill="none" stroke="currentColor" strokeOpacity={0.25} strokeWidth={2} />
      <circle
        cx={8}
        cy={8}
        r={6}
        fill="none"
        stroke="currentColor"
        strokeWidth={2}
        strokeDasharray={circumference}
        strokeDashoffset={circumference * (1 - percent / 100)}
        transform="rotate(-90 8 8)"
      />
    </svg>
  );
}

export function UpdateButton() {
  const t = useT();
  const release = useUpdate(availableRelease);
  const install = useUpdate((state) => state.install);
  const [pulse, setPulse] = useState(true);
  useEffect(() => {
    const timer = setTimeout(() => setPulse(false), 3 * 1400);
    return () => clearTimeout(timer);
  }, []);
  const busy = isInstallBusy(install);
  if (!release && !busy) return null;
  const version = release?.version ?? '';
  const percent = downloadPercent(install);
  let label = t('shell.updateAvailable', { version });
  if (busy) {
    label =
      percent !== null
        ? t('shell.updateDownloading', {
            version,
            percent: formatNumber(percent / 100, { style: 'percent', maximumFractionDigits: 0 }),
          })
        : t('shell.updateInstalling', { version });
  }
  let icon = (
    <span className="update-icon">
      <Download size={16} aria-hidden="true" />
      <span className="update-dot" data-pulse={pulse ? '' : undefined} />
    </span>
  );
  if (busy)
    icon =
      percent !== null ? (
        <ProgressRing percent={percent} />
      ) : (
        <Loader2 size={16} className="spinner" aria-hidden="true" />
      );
  return (
    <>
      <Tip text={label}>
        <button
          type="button"
          className="title-button update-button"
          aria-label={label}
          aria-disabled={busy || undefined}
          onClick={() => {
            if (!busy) revealUpdates();
          }}
        >
          {icon}
        </button>
      </Tip>
      <span className="sr-only" role="status">
        {busy ? t('shell.updateInstalling', { version }) : label}
      </span>
    </>
  );
}
