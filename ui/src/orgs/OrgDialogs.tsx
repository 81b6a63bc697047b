// The dialogs of an organisation card: granting a member access after comparing fingerprints,
// accepting a changed vault key, and recreating a vault whose key nobody holds any more. Each keeps
// its failure inside and cannot be closed while its call runs.
import { useT } from '../i18n/lookup';
import { approveMember, memberName, recreateOrgVault, trustOrgKey, type PendingMember } from '../lib/orgs';
import type { OrgView } from '../lib/types';
import { DialogButtons, ErrorLine, SyncDialog, useDialogCall } from '../sync/SyncParts';

interface DialogProps {
  org: OrgView;
  onClose: () => void;
}

// The member is the one shown when the dialog opened: the fingerprint granted is the one the user
// compared, even if a reload brings another meanwhile.
export function GrantAccessDialog({ org, member, onClose }: DialogProps & { member: PendingMember }) {
  const t = useT();
  const { busy, error, run } = useDialogCall(onClose);
  const name = memberName(member);
  const grant = () =>
    void run(
      () => approveMember(org.orgId, { userId: member.userId, fingerprint: member.fingerprint }),
      t('orgs.access.approved', { member: name, org: org.name }),
    );
  return (
    <SyncDialog open onClose={onClose} busy={busy} title={t('orgs.access.approveTitle', { member: name })} text={t('orgs.access.approveText')}>
      <div className="field">
        <span className="field-label">{t('orgs.access.serverFingerprint')}</span>
        <code className="fingerprint large" data-selectable>
          {member.fingerprint}
        </code>
      </div>
      {member.status === 'changed' && (
        <p className="warn-line" role="note">
          {t('orgs.access.changed', {
            was: member.oldFingerprint ? t('orgs.access.was', { fingerprint: member.oldFingerprint }) : '',
          })}
        </p>
      )}
      <ErrorLine error={error} />
      <DialogButtons busy={busy} onCancel={onClose} label={t('orgs.access.approve')} onConfirm={grant} />
    </SyncDialog>
  );
}

export function AcceptKeyDialog({ org, onClose }: DialogProps) {
  const t = useT();
  const { busy, error, run } = useDialogCall(onClose);
  const accept = () => void run(() => trustOrgKey(org.orgId), t('orgs.keyChanged.accepted', { org: org.name }));
  return (
    <SyncDialog open onClose={onClose} busy={busy} title={t('orgs.keyChanged.title', { org: org.name })} text={t('orgs.keyChanged.text')}>
      <ErrorLine error={error} />
      <DialogButtons busy={busy} onCancel={onClose} label={t('orgs.keyChanged.accept')} onConfirm={accept} />
    </SyncDialog>
  );
}

export function RecreateDialog({ org, onClose }: DialogProps) {
  const t = useT();
  const { busy, error, run } = useDialogCall(onClose);
  const recreate = () => void run(() => recreateOrgVault(org.orgId), t('orgs.recreate.done', { org: org.name }));
  return (
    <SyncDialog open onClose={onClose} busy={busy} title={t('orgs.recreate.title', { org: org.name })} text={t('orgs.recreate.text')}>
      <ErrorLine error={error} />
      <DialogButtons busy={busy} onCancel={onClose} label={t('orgs.recreate.confirm')} destructive onConfirm={recreate} />
    </SyncDialog>
  );
}
