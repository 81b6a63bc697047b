// What the hosts page shows of the checks: the availability badge of a host and the host menu's
// diagnostics entries.
import '../styles/diag.css';

import { Check, Loader2, X } from 'lucide-react';
import type { DropdownMenu } from 'radix-ui';

import { useT } from '../i18n/lookup';
import { activeWaitFor, openDiagnostics, stopRun, useDiag, waitForHost } from './store';

export function WatchBadge({ alias, compact = false }: { alias: string; compact?: boolean }) {
  const t = useT();
  const state = useDiag((store) => store.watched[alias]);
  if (state === undefined) return null;
  const text = t('diag.card.watching', { state: t(`diag.run.state.${state}`) });
  if (compact) {
    return (
      <span className={`watch-badge compact ${state}`} role="img" aria-label={text} title={text}>
        {state === 'up' ? (
          <Check size={10} />
        ) : state === 'down' ? (
          <X size={10} />
        ) : (
          <Loader2 className="spinner" size={10} />
        )}
      </span>
    );
  }
  return (
    <span className={`watch-badge full ${state}`} title={text}>
      <span className={`diag-dot ${state}`} aria-hidden="true" />
      {t(`diag.run.state.${state}`)}
      <span className="sr-only">{text}</span>
    </span>
  );
}

// "Diagnostics…" and "Wait until available" (or "Stop waiting" while the host's wait runs).
export function DiagMenuItems({ alias, M }: { alias: string; M: Pick<typeof DropdownMenu, 'Item'> }) {
  const t = useT();
  const wait = useDiag((state) => activeWaitFor(alias, state.runs));
  return (
    <>
      <M.Item className="menu-item" onSelect={() => openDiagnostics({ target: alias, tab: 'ping', start: true })}>
        {t('diag.menu.diagnose')}
      </M.Item>
      {wait ? (
        <M.Item className="menu-item" onSelect={() => stopRun(wait.key)}>
          {t('diag.menu.stopWait')}
        </M.Item>
      ) : (
        <M.Item className="menu-item" onSelect={() => waitForHost(alias)}>
          {t('diag.menu.wait')}
        </M.Item>
      )}
    </>
  );
}
