// The shared keys of one organisation: installing one into ~/.ssh, and for editors adding a key
// pair from ~/.ssh and removing a shared key. Used on the keychain page and in the Organizations
// section.
import { KeyRound, Plus, Trash2 } from 'lucide-react';
import { RadioGroup } from 'radix-ui';
import { useEffect, useState } from 'react';

import { ErrorLine } from '../components/ErrorLine';
import { Tip } from '../components/Tip';
import { useDialogCall } from '../components/DialogFrame';
import { useT } from '../i18n/lookup';
import { sshApi } from '../lib/api';
import { errorPhrase, type ErrorPhrase } from '../lib/errors';
import { addOrgKey, installOrgKey, orgKeyInstallName, removeOrgKey, useOrgs } from '../sync/orgs';
import { relativeTime } from '../lib/relativeTime';
import type { OrgKeyView, OrgView, SshKeyInfo } from '../lib/types';
import { keyKindText } from '../lib/keyKind';
import { DialogButtons, Spinner, SyncDialog } from '../sync/SyncParts';
import { useOrgAction } from './OrgParts';

const NO_KEYS: readonly OrgKeyView[] = [];

function OrgKeyRow({ org, orgKey, onRemove }: { org: OrgView; orgKey: OrgKeyView; onRemove: () => void }) {
  const t = useT();
  const { running, run } = useOrgAction();
  const install = () =>
    void run(
      () => installOrgKey(org.orgId, orgKey.itemId),
      (path) => t('orgs.keys.installedToast', { path }),
    );
  const added = t('orgs.keys.addedBy', {
    who: orgKey.addedBy.trim() || t('orgs.keys.someone'),
    when: relativeTime(orgKey.updatedAt, Date.now()),
  });
  return (
    <li className="org-key" data-key={orgKey.name}>
      <KeyRound size={16} className="org-key-icon" aria-hidden="true" />
      <div className="org-key-text">
        <div className="org-key-name">
          <strong data-selectable>{orgKey.name}</strong>
          <span className="badge">{orgKey.algorithm}</span>
        </div>
        <code className="fingerprint" data-selectable>
          {orgKey.fingerprint}
        </code>
        <p className="hint">{orgKey.comment ? `${added} · ${orgKey.comment}` : added}</p>
      </div>
      <div className="org-key-actions">
        {orgKey.installedAs !== null ? (
          <Tip text={orgKey.installedAs}>
            <span className="badge sync-badge ok" tabIndex={0}>
              {t('orgs.keys.installed')}
            </span>
          </Tip>
        ) : (
          <button type="button" className="button secondary small" disabled={running} onClick={install}>
            {running && <Spinner />}
            {t('orgs.keys.install')}
          </button>
        )}
        {org.canEdit && (
          <Tip text={t('orgs.keys.removeHint')}>
            <button
              type="button"
              className="icon-button"
              aria-label={t('orgs.keys.removeAria', { key: orgKey.name })}
              onClick={onRemove}
            >
              <Trash2 size={14} aria-hidden="true" />
            </button>
          </Tip>
        )}
      </div>
    </li>
  );
}

function AddOrgKeyDialog({
  org,
  shared,
  onClose,
}: {
  org: OrgView;
  shared: readonly OrgKeyView[];
  onClose: () => void;
}) {
  const t = useT();
  const { busy, error, run } = useDialogCall(onClose);
  const [keys, setKeys] = useState<SshKeyInfo[] | null>(null);
  const [readError, setReadError] = useState<ErrorPhrase | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);

  useEffect(() => {
    let current = true;
    sshApi.keys().then(
      (list) => current && setKeys(list.keys.filter((key) => key.privatePath !== null)),
      (rejection: unknown) => current && setReadError(errorPhrase(rejection)),
    );
    return () => {
      current = false;
    };
  }, []);

  const taken = new Set(shared.map((key) => key.name));
  let body;
  if (readError) body = <ErrorLine error={readError} />;
  else if (keys === null) body = <p className="hint">{t('orgs.keys.reading')}</p>;
  else if (keys.length === 0) body = <p className="hint">{t('orgs.keys.noPrivate')}</p>;
  else {
    body = (
      <RadioGroup.Root
        className="org-key-choices"
        aria-label={t('orgs.keys.pickLabel')}
        value={chosen ?? ''}
        disabled={busy}
        onValueChange={setChosen}
      >
        {keys.map((key) => {
          const already = taken.has(key.name);
          return (
            <RadioGroup.Item
              key={key.name}
              value={key.name}
              disabled={already}
              className="key-type-card org-key-choice"
            >
              <span className="org-key-name">
                <strong>{key.name}</strong>
                <span className="badge">{keyKindText(key)}</span>
                {key.encrypted === true && <span className="badge">{t('keys.card.passphrase')}</span>}
                {already && <span className="badge muted">{t('orgs.keys.alreadyIn')}</span>}
              </span>
              <span className="hint">{key.fingerprint ?? key.comment}</span>
            </RadioGroup.Item>
          );
        })}
      </RadioGroup.Root>
    );
  }
  const add = () => {
    if (chosen !== null)
      void run(() => addOrgKey(org.orgId, chosen), t('orgs.keys.added', { key: chosen, org: org.name }));
  };
  return (
    <SyncDialog
      open
      onClose={onClose}
      busy={busy}
      title={t('orgs.keys.addTitle', { org: org.name })}
      text={t('orgs.keys.addText')}
      wide
    >
      {body}
      {chosen !== null && (
        <p className="hint">{t('orgs.keys.installAs', { path: `~/.ssh/${orgKeyInstallName(org.slug, chosen)}` })}</p>
      )}
      <ErrorLine error={error} />
      <DialogButtons
        busy={busy}
        onCancel={onClose}
        label={t('orgs.keys.add')}
        disabled={chosen === null}
        onConfirm={add}
      />
    </SyncDialog>
  );
}

function RemoveOrgKeyDialog({ org, orgKey, onClose }: { org: OrgView; orgKey: OrgKeyView; onClose: () => void }) {
  const t = useT();
  const { busy, error, run } = useDialogCall(onClose);
  const remove = () => void run(() => removeOrgKey(org.orgId, orgKey.itemId), null);
  return (
    <SyncDialog
      open
      onClose={onClose}
      busy={busy}
      title={t('orgs.keys.removeTitle', { key: orgKey.name, org: org.name })}
      text={t('orgs.keys.removeText')}
    >
      <ErrorLine error={error} />
      <DialogButtons busy={busy} onCancel={onClose} label={t('orgs.keys.remove')} destructive onConfirm={remove} />
    </SyncDialog>
  );
}

type KeyDialog = { kind: 'add' } | { kind: 'remove'; key: OrgKeyView };

export function OrgKeyList({ org, withAdd = true }: { org: OrgView; withAdd?: boolean }) {
  const t = useT();
  const list = useOrgs((state) => state.keys[org.orgId]);
  const error = useOrgs((state) => state.keyErrors[org.orgId]);
  const [dialog, setDialog] = useState<KeyDialog | null>(null);
  const close = () => setDialog(null);

  let body = null;
  if (list === undefined) {
    if (!error) body = <p className="hint">{t('orgs.keys.loading')}</p>;
  } else if (list.length === 0) {
    body = <p className="hint">{t('orgs.keys.empty')}</p>;
  } else {
    body = (
      <ul className="org-key-list" aria-label={t('orgs.keys.list', { org: org.name })}>
        {list.map((key) => (
          <OrgKeyRow key={key.itemId} org={org} orgKey={key} onRemove={() => setDialog({ kind: 'remove', key })} />
        ))}
      </ul>
    );
  }
  return (
    <div className="org-keys" data-org-keys={org.orgId}>
      <ErrorLine error={error} />
      {body}
      {withAdd && org.canEdit && (
        <button type="button" className="button secondary small" onClick={() => setDialog({ kind: 'add' })}>
          <Plus size={14} aria-hidden="true" />
          {t('orgs.keys.addFromSsh')}
        </button>
      )}
      {dialog?.kind === 'add' && <AddOrgKeyDialog org={org} shared={list ?? NO_KEYS} onClose={close} />}
      {dialog?.kind === 'remove' && <RemoveOrgKeyDialog org={org} orgKey={dialog.key} onClose={close} />}
    </div>
  );
}
