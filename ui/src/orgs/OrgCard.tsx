// One organisation in the Organizations section: who it is and the stage its vault is in, the one
// action that stage offers, the members waiting for access and, once the vault is open here, its
// shared keys.
import { useId, useState } from 'react';

import { useT } from '../i18n/lookup';
import {
  createOrgVault,
  joinOrgVault,
  memberName,
  MEMBER_TONES,
  orgStage,
  syncOrgVault,
  type OrgStage,
  type PendingMember,
} from '../sync/orgs';
import type { OrgView } from '../lib/types';
import { Spinner } from '../sync/SyncParts';
import { AcceptKeyDialog, GrantAccessDialog, RecreateDialog } from './OrgDialogs';
import { OrgKeyList } from './OrgKeyList';
import { OrgAvatar, OwnFingerprint, StageBadge, useOrgAction } from './OrgParts';

type CardDialog = { kind: 'grant'; member: PendingMember } | { kind: 'accept' } | { kind: 'recreate' };

function StageAction({ org, stage, onRecreate }: { org: OrgView; stage: OrgStage; onRecreate: () => void }) {
  const t = useT();
  const { running, run } = useOrgAction();
  const name = org.name;
  let action: { label: string; run: () => void } | null = null;
  if (stage === 'none' && org.canEdit) {
    action = {
      label: t('settings.orgs.create'),
      run: () =>
        void run(
          () => createOrgVault(org.orgId),
          () => t('settings.orgs.created', { name }),
        ),
    };
  } else if (stage === 'orphaned' && org.canEdit) {
    action = { label: t('orgs.recreate.open'), run: onRecreate };
  } else if (stage === 'notJoined') {
    action = {
      label: t('settings.orgs.join'),
      run: () =>
        void run(
          () => joinOrgVault(org.orgId),
          () => t('settings.orgs.joined', { name }),
        ),
    };
  } else if (stage === 'waiting' || stage === 'ready' || stage === 'keyChanged') {
    action = {
      label: t('settings.orgs.sync'),
      run: () =>
        void run(
          () => syncOrgVault(org.orgId),
          () => t('settings.orgs.synced', { name }),
        ),
    };
  }
  if (!action) return null;
  return (
    <button type="button" className="button secondary small" disabled={running} onClick={action.run}>
      {running && <Spinner />}
      {action.label}
    </button>
  );
}

function PendingList({ org, onVerify }: { org: OrgView; onVerify: (member: PendingMember) => void }) {
  const t = useT();
  const members = org.pendingMembers;
  return (
    <div className="org-pending">
      <h4>{t('orgs.access.pendingTitle', { count: members.length })}</h4>
      <ul className="org-member-list" aria-label={t('orgs.access.pendingLabel', { org: org.name })}>
        {members.map((member) => (
          <li key={member.userId} className="org-member" data-member={member.userId}>
            <div className="org-member-text">
              <div className="org-member-name">
                <strong data-selectable>{memberName(member)}</strong>
                <span className={`badge sync-badge ${MEMBER_TONES[member.status]}`}>
                  {t(`orgs.memberStatus.${member.status}`)}
                </span>
              </div>
              <code className="fingerprint" data-selectable>
                {member.fingerprint}
              </code>
              {member.status === 'changed' && member.oldFingerprint && (
                <p className="hint">{t('orgs.access.previouslyChecked', { fingerprint: member.oldFingerprint })}</p>
              )}
            </div>
            <button
              type="button"
              className={member.status === 'changed' ? 'button secondary small' : 'button primary small'}
              onClick={() => onVerify(member)}
            >
              {t('orgs.access.verify')}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

export function OrgCard({ org, fingerprint }: { org: OrgView; fingerprint: string | null }) {
  const t = useT();
  const titleId = useId();
  const [dialog, setDialog] = useState<CardDialog | null>(null);
  const close = () => setDialog(null);
  const stage = orgStage(org);
  const hint = t(`orgs.stage.${stage}.hint`);
  const pending = org.pendingMembers.length;
  return (
    <li className="card org-card" data-org={org.orgId} data-stage={stage} aria-labelledby={titleId}>
      <div className="org-head">
        <OrgAvatar name={org.name} />
        <div className="org-title">
          <div className="org-name-row">
            <h3 id={titleId} data-selectable>
              {org.name}
            </h3>
            <StageBadge stage={stage} />
            {org.canEdit && <span className="badge">{t('settings.orgs.editor')}</span>}
          </div>
          <p className="hint">
            {org.exists ? `${hint} · ${t('settings.orgs.keyCount', { count: org.keyCount })}` : hint}
          </p>
          {pending > 0 && <p className="hint">{t('settings.orgs.pending', { count: pending })}</p>}
        </div>
        <StageAction org={org} stage={stage} onRecreate={() => setDialog({ kind: 'recreate' })} />
      </div>
      {stage === 'none' && !org.canEdit && <p className="hint">{t('settings.orgs.createNeedsEditor')}</p>}
      {stage === 'orphaned' && !org.canEdit && <p className="hint">{t('settings.orgs.recreateNeedsEditor')}</p>}
      {stage === 'waiting' && fingerprint && <OwnFingerprint fingerprint={fingerprint} compact />}
      {stage === 'keyChanged' && (
        <div className="warn-line org-key-changed" role="note">
          <p>{t('orgs.keyChanged.notice')}</p>
          <button type="button" className="button secondary small" onClick={() => setDialog({ kind: 'accept' })}>
            {t('orgs.keyChanged.open')}
          </button>
        </div>
      )}
      {pending > 0 && <PendingList org={org} onVerify={(member) => setDialog({ kind: 'grant', member })} />}
      {stage === 'ready' && (
        <>
          <hr className="org-divider" />
          <OrgKeyList org={org} />
        </>
      )}
      {dialog?.kind === 'grant' && <GrantAccessDialog org={org} member={dialog.member} onClose={close} />}
      {dialog?.kind === 'accept' && <AcceptKeyDialog org={org} onClose={close} />}
      {dialog?.kind === 'recreate' && <RecreateDialog org={org} onClose={close} />}
    </li>
  );
}
