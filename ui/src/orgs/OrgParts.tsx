// What the organisation views share: the stage badge, the avatar, the user's own key fingerprint
// (as a card and in the compact form shown while access is pending) and the one action a card
// runs at a time.
import '../styles/orgs.css';
import { Building2, Check, Copy } from 'lucide-react';
import { useState } from 'react';

import { ErrorLine } from '../components/ErrorLine';
import { useT } from '../i18n/lookup';
import { useCopy } from '../lib/clipboard';
import { showErrorNotice } from '../lib/errors';
import { pushNotice } from '../lib/notices';
import { ORG_STAGES, orgInitials, type OrgStage } from '../sync/orgs';

export function StageBadge({ stage }: { stage: OrgStage }) {
  const t = useT();
  return (
    <span className={`badge sync-badge ${ORG_STAGES[stage].tone}`} data-stage-badge={stage}>
      {t(`orgs.stage.${stage}.label`)}
    </span>
  );
}

export function OrgAvatar({ name }: { name: string }) {
  const initials = orgInitials(name);
  return (
    <span className="avatar org-avatar" aria-hidden="true">
      {initials === '' ? <Building2 size={18} /> : initials}
    </span>
  );
}

// The user's identity key fingerprint, which an editor compares before granting access.
export function OwnFingerprint({ fingerprint, compact }: { fingerprint: string; compact?: boolean }) {
  const t = useT();
  const { copied, error, copy } = useCopy();
  const done = copied === 'fingerprint';
  const copyFingerprint = () => void copy('fingerprint', fingerprint);
  if (compact) {
    return (
      <div className="own-fingerprint compact">
        <span className="hint">{t('orgs.access.yourFingerprint')}</span>
        <code className="fingerprint" data-selectable>
          {fingerprint}
        </code>
        <button
          type="button"
          className="icon-button"
          aria-label={t('orgs.access.copyFingerprint')}
          onClick={copyFingerprint}
        >
          {done ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
        </button>
        <ErrorLine error={error} />
      </div>
    );
  }
  return (
    <div className="card own-fingerprint" data-card="fingerprint">
      <h3>{t('orgs.access.myFingerprint')}</h3>
      <div className="own-fingerprint-row">
        <code className="fingerprint large" data-selectable>
          {fingerprint}
        </code>
        <button
          type="button"
          className="button secondary small"
          aria-label={t('orgs.access.copyFingerprint')}
          onClick={copyFingerprint}
        >
          {done ? t('common.copied') : t('common.copy')}
        </button>
      </div>
      <p className="hint">{t('orgs.access.myFingerprintHint')}</p>
      <ErrorLine error={error} />
    </div>
  );
}

// One call at a time: running meanwhile, a success notice after it, an error notice on failure.
export function useOrgAction() {
  const [running, setRunning] = useState(false);
  const run = async <T,>(call: () => Promise<T>, notice: (answer: T) => string) => {
    if (running) return;
    setRunning(true);
    try {
      const answer = await call();
      pushNotice({ tone: 'success', text: notice(answer) });
    } catch (rejection) {
      showErrorNotice(rejection);
    } finally {
      setRunning(false);
    }
  };
  return { running, run };
}
