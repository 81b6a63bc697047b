// The vault's security: changing the sync password, locking the vault on this computer and
// deleting it from the service. Local files are never touched by any of them.
import { useEffect, useRef, useState, type FormEvent } from 'react';

import { CheckedField } from '../components/CheckedField';
import { ErrorLine } from '../components/ErrorLine';
import { useDialogCall } from '../components/DialogFrame';
import { useT } from '../i18n/lookup';
import { syncApi } from '../lib/api';
import { kindOf, showErrorNotice } from '../lib/errors';
import { useSaveGuard } from '../lib/saveGuard';
import { pushNotice } from '../lib/notices';
import { loadOrgs, orgImpact, orgImpactTexts, useOrgs, type OrgLoadError } from './orgs';
import { lockVault, resetVault } from './store';
import { isPasswordAcceptable } from './text';
import { DialogButtons, HiddenUserName, NewPasswordFields, PasswordInput, Spinner, SyncDialog } from './SyncParts';

function ChangePasswordDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const t = useT();
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [repeat, setRepeat] = useState('');
  // The current password the vault refused, shown on its field until it is changed.
  const [refused, setRefused] = useState<string | null>(null);
  // The user pressed Change: every field's problem shows from then on.
  const [tried, setTried] = useState(false);
  const form = useSaveGuard<HTMLFormElement>();
  const close = () => {
    setCurrent('');
    setNext('');
    setRepeat('');
    setRefused(null);
    setTried(false);
    clearError();
    onClose();
  };
  const onField = (rejection: unknown) => {
    if (kindOf(rejection) !== 'wrongPassword') return false;
    setRefused(current);
    form.focusOnceShown();
    return true;
  };
  const { busy, error, run, clearError } = useDialogCall(close, onField);
  const same = next !== '' && next === current;
  const valid = current !== '' && isPasswordAcceptable(next) && repeat === next && !same;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    setTried(true);
    if (valid) void run(() => syncApi.changePassword(current, next), t('sync.security.changed'));
    else form.focusOnceShown();
  };
  let currentProblem: string | null = null;
  if (refused !== null && refused === current) currentProblem = t('sync.security.wrongCurrent');
  else if (tried && current === '') currentProblem = t('sync.security.currentRequired');
  let nextProblem: string | null = null;
  if (same) nextProblem = t('sync.security.same');
  else if (tried && !isPasswordAcceptable(next)) nextProblem = t('sync.setup.tooWeak');
  return (
    <SyncDialog
      open={open}
      onClose={close}
      busy={busy}
      dirty={current !== '' || next !== '' || repeat !== ''}
      title={t('sync.security.changeTitle')}
      text={t('sync.security.changeText')}
    >
      <p className="hint">{t('sync.security.changeNote')}</p>
      <form ref={form.scope} className="dialog-form" onSubmit={submit} noValidate>
        <HiddenUserName />
        <PasswordInput
          label={t('sync.security.current')}
          value={current}
          onChange={setCurrent}
          autoComplete="current-password"
          autoFocus
          disabled={busy}
          problem={currentProblem}
        />
        <NewPasswordFields
          label={t('sync.security.next')}
          repeatLabel={t('sync.security.confirm')}
          value={next}
          repeat={repeat}
          onChange={setNext}
          onRepeat={setRepeat}
          disabled={busy}
          problem={nextProblem}
          tried={tried}
        />
        <ErrorLine error={error} />
        <DialogButtons busy={busy} onCancel={close} label={t('sync.security.change')} />
      </form>
    </SyncDialog>
  );
}

// The organisation vaults this account loses with its personal vault, read afresh when the delete
// dialog opens. Until that read ends nobody can tell whether the user holds an organisation's last
// key copy, so the dialog waits for it; a failed read is said in the warning's place.
function useOrgCheck(open: boolean) {
  const [check, setCheck] = useState<{ loading: boolean; error: OrgLoadError | null }>({ loading: true, error: null });
  useEffect(() => {
    if (!open) return;
    let current = true;
    setCheck({ loading: true, error: null });
    void loadOrgs().then((error) => current && setCheck({ loading: false, error }));
    return () => {
      current = false;
    };
  }, [open]);
  return check;
}

function OrgWarning({ loading, error }: { loading: boolean; error: OrgLoadError | null }) {
  const t = useT();
  const orgs = useOrgs((state) => state.orgs);
  if (loading) return <p className="hint">{t('settings.orgs.loading')}</p>;
  if (error) return <ErrorLine error={t('sync.orgKeys.loadFailed', { error: error.text })} />;
  const texts = orgImpactTexts(orgImpact(orgs ?? []));
  if (texts.length === 0) return null;
  return (
    <div className="warn-line org-warning" role="alert">
      {texts.map((text) => (
        <p key={text}>{text}</p>
      ))}
    </div>
  );
}

function DeleteVaultDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const t = useT();
  const orgCheck = useOrgCheck(open);
  const [typed, setTyped] = useState('');
  const [tried, setTried] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const close = () => {
    setTyped('');
    setTried(false);
    clearError();
    onClose();
  };
  const { busy, error, run, clearError } = useDialogCall(close);
  const word = t('sync.security.resetWord');
  const typedWord = typed.trim().toUpperCase() === word;
  const confirmed = typedWord && !orgCheck.loading;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    setTried(true);
    if (confirmed) void run(resetVault, t('sync.security.resetDone'));
    else if (!typedWord) field.current?.focus();
  };
  const wordProblem = tried && !typedWord ? t('sync.security.wordRequired', { word }) : null;
  return (
    <SyncDialog
      open={open}
      onClose={close}
      busy={busy}
      dirty={typed !== ''}
      title={t('sync.security.resetTitle')}
      text={t('sync.security.resetText')}
    >
      <p className="hint">{t('sync.security.forgot')}</p>
      <OrgWarning loading={orgCheck.loading} error={orgCheck.error} />
      <form className="dialog-form" onSubmit={submit} noValidate>
        <CheckedField label={t('sync.security.confirmLabel', { word })} problem={wordProblem}>
          <input
            ref={field}
            className="input"
            spellCheck={false}
            autoComplete="off"
            disabled={busy}
            value={typed}
            onChange={(event) => setTyped(event.target.value)}
          />
        </CheckedField>
        <ErrorLine error={error} />
        <DialogButtons
          busy={busy}
          onCancel={close}
          label={t('sync.security.resetButton')}
          destructive
          disabled={orgCheck.loading}
        />
      </form>
    </SyncDialog>
  );
}

export function VaultSecurity({ locked }: { locked: boolean }) {
  const t = useT();
  const [dialog, setDialog] = useState<'password' | 'delete' | null>(null);
  const [locking, setLocking] = useState(false);
  const lock = async () => {
    setLocking(true);
    try {
      await lockVault();
      pushNotice({ tone: 'success', text: t('sync.security.locked') });
    } catch (rejection) {
      showErrorNotice(rejection);
    } finally {
      setLocking(false);
    }
  };
  const rows = [
    { id: 'password', title: t('sync.security.passwordRow'), hint: t('sync.security.passwordHint') },
    { id: 'lock', title: t('sync.security.lockRow'), hint: t('sync.security.lockHint') },
    { id: 'delete', title: t('sync.security.resetRow'), hint: t('sync.security.resetHint') },
  ] as const;
  const actions = {
    password: (
      <button type="button" className="button secondary" disabled={locked} onClick={() => setDialog('password')}>
        {t('sync.security.change')}
      </button>
    ),
    lock: (
      <button type="button" className="button secondary" disabled={locked || locking} onClick={() => void lock()}>
        {locking && <Spinner />}
        {t('sync.security.lock')}
      </button>
    ),
    delete: (
      <button type="button" className="button secondary destructive-text" onClick={() => setDialog('delete')}>
        {t('sync.security.resetOpen')}
      </button>
    ),
  };
  return (
    <section className="settings-block sync-security">
      <h3>{t('sync.security.title')}</h3>
      <div className="card">
        {rows.map((row) => (
          <div key={row.id} className="settings-row">
            <div className="settings-row-text">
              <div>{row.title}</div>
              <p className="hint">{row.hint}</p>
            </div>
            {actions[row.id]}
          </div>
        ))}
      </div>
      <ChangePasswordDialog open={dialog === 'password'} onClose={() => setDialog(null)} />
      <DeleteVaultDialog open={dialog === 'delete'} onClose={() => setDialog(null)} />
    </section>
  );
}
