// The dialogs of an organisation card: granting a member access after comparing fingerprints,
// accepting a changed vault key, and recreating a vault whose key nobody holds any more. Each keeps
// its failure inside and cannot be closed while its call runs.
import { ErrorLine } from '../components/ErrorLine';
import { useDialogCall } from '../components/DialogFrame';
import { useT } from '../i18n/lookup';
import { approveMember, memberName, recreateOrgVault, trustOrgKey, type PendingMember } from '../sync/orgs';
import type { OrgView } from '../lib/types';
import { DialogButtons, SyncDialog } from '../sync/SyncParts';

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
    <SyncDialog
      open
      onClose={onClose}
      busy={busy}
      title={t('orgs.access.approveTitle', { member: name })}
      text={t('orgs.access.approveText')}
    >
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

// A question about the organisation's vault with one confirming call.
function ConfirmDialog(
  props: DialogProps & {
    title: string;
    text: string;
    label: string;
    destructive?: boolean;
    call: () => Promise<unknown>;
    done: string;
  },
) {
  const { busy, error, run } = useDialogCall(props.onClose);
  return (
    <SyncDialog open onClose={props.onClose} busy={busy} title={props.title} text={props.text}>
      <ErrorLine error={error} />
      <DialogButtons
        busy={busy}
        onCancel={props.onClose}
        label={props.label}
        destructive={props.destructive}
        onConfirm={() => void run(props.call, props.done)}
      />
    </SyncDialog>
  );
}

export function AcceptKeyDialog({ org, onClose }: DialogProps) {
  const t = useT();
  return (
    <ConfirmDialog
      org={org}
      onClose={onClose}
      title={t('orgs.keyChanged.title', { org: org.name })}
      text={t('orgs.keyChanged.text')}
      label={t('orgs.keyChanged.accept')}
      call={() => trustOrgKey(org.orgId)}
      done={t('orgs.keyChanged.accepted', { org: org.name })}
    />
  );
}

export function RecreateDialog({ org, onClose }: DialogProps) {
  const t = useT();
  return (
    <ConfirmDialog
      org={org}
      onClose={onClose}
      title={t('orgs.recreate.title', { org: org.name })}
      text={t('orgs.recreate.text')}
      label={t('orgs.recreate.confirm')}
      destructive
      call={() => recreateOrgVault(org.orgId)}
      done={t('orgs.recreate.done', { org: org.name })}
    />
  );
}
