// The Account section: signing in through the browser, the signed-in account with sign-out, and
// the choice of the service server (only while signed out, since a session belongs to its server).
import { BadgeCheck, Loader2 } from 'lucide-react';
import { AlertDialog } from 'radix-ui';
import { useState, type FormEvent } from 'react';

import { DialogFrame } from '../components/DialogFrame';
import { ErrorLine } from '../components/ErrorLine';
import { useT } from '../i18n/lookup';
import {
  changeServer,
  checkServerUrl,
  DEFAULT_SERVER,
  displayName,
  initials,
  isDefaultServer,
  signOut,
  startSignIn,
  useAccount,
} from '../account/store';
import { errorPhrase, type ErrorPhrase } from '../lib/errors';
import { pushNotice } from '../lib/notices';
import type { AccountView } from '../lib/types';
import { openSettings } from '../lib/navigation';
import { LanguageChoice } from './LanguageChoice';
import { SectionHeader } from '../components/SectionHeader';

function SignInCard() {
  const t = useT();
  const signingIn = useAccount((state) => state.login !== null);
  return (
    <div className="card account-card" data-card="signIn">
      <h3>{t('settings.account.signedOutTitle')}</h3>
      <p className="hint">{t('settings.account.signedOutText', { app: t('app.name') })}</p>
      <button type="button" className="button primary" disabled={signingIn} onClick={() => void startSignIn()}>
        {signingIn && <Loader2 size={14} className="spinner" aria-hidden="true" />}
        {signingIn ? t('settings.account.signingIn') : t('settings.account.signInBrowser')}
      </button>
      <div className="settings-row">
        <LanguageChoice />
        <p className="hint">{t('settings.account.languageHint')}</p>
      </div>
    </div>
  );
}

function SignOutDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const t = useT();
  const busy = useAccount((state) => state.busy === 'logout');
  const [error, setError] = useState<ErrorPhrase | null>(null);
  const confirm = async () => {
    setError(null);
    try {
      await signOut();
    } catch (rejection) {
      setError(errorPhrase(rejection));
      return;
    }
    pushNotice({ tone: 'success', text: t('settings.account.loggedOut') });
    onClose();
  };
  return (
    <DialogFrame
      alert
      open={open}
      busy={busy}
      onClose={() => {
        setError(null);
        onClose();
      }}
    >
      <AlertDialog.Title className="dialog-title">{t('settings.account.logoutTitle')}</AlertDialog.Title>
      <AlertDialog.Description className="dialog-text">{t('settings.account.logoutText')}</AlertDialog.Description>
      <ErrorLine error={error} />
      <div className="dialog-actions">
        <AlertDialog.Cancel className="button secondary" disabled={busy}>
          {t('common.cancel')}
        </AlertDialog.Cancel>
        <button type="button" className="button destructive" disabled={busy} onClick={() => void confirm()}>
          {busy && <Loader2 size={14} className="spinner" aria-hidden="true" />}
          {t('settings.account.logout')}
        </button>
      </div>
    </DialogFrame>
  );
}

function AccountCard({ view }: { view: AccountView }) {
  const t = useT();
  const [confirming, setConfirming] = useState(false);
  const name = displayName(view.user);
  return (
    <div className="card account-card" data-card="account">
      <div className="account-head">
        <span className="avatar" aria-hidden="true">
          {initials(view.user)}
        </span>
        <div className="account-who">
          <div className="account-name">
            <span data-selectable>{name}</span>
            <BadgeCheck size={16} className="signed-in-mark" aria-label={t('settings.account.signedIn')} role="img" />
          </div>
          {view.user?.email && (
            <div className="hint" data-selectable>
              {view.user.email}
            </div>
          )}
        </div>
        <button type="button" className="button secondary" onClick={() => setConfirming(true)}>
          {t('settings.account.logout')}
        </button>
      </div>
      <dl className="installation-rows">
        <div className="installation-row">
          <dt>{t('settings.account.server')}</dt>
          <dd data-selectable>{view.server}</dd>
        </div>
        <div className="installation-row">
          <dt>{t('settings.account.thisDevice')}</dt>
          <dd data-selectable>{view.deviceName}</dd>
        </div>
      </dl>
      <div className="account-links">
        <button type="button" className="button secondary" onClick={() => openSettings('sync')}>
          {t('settings.account.sync')}
        </button>
        <button type="button" className="button secondary" onClick={() => openSettings('orgs')}>
          {t('settings.account.orgKeys')}
        </button>
      </div>
      <SignOutDialog open={confirming} onClose={() => setConfirming(false)} />
    </div>
  );
}

function ServerForm({ view }: { view: AccountView }) {
  const t = useT();
  const signingIn = useAccount((state) => state.login !== null);
  const busy = useAccount((state) => state.busy === 'server');
  // The text being edited; null shows the current server.
  const [edited, setEdited] = useState<string | null>(null);
  const [touched, setTouched] = useState(false);
  const [error, setError] = useState<ErrorPhrase | null>(null);
  const text = edited ?? view.server;
  const check = checkServerUrl(text);
  const target = check.ok ? check.url || DEFAULT_SERVER : null;
  const disabled = signingIn || busy;
  const canSave = target !== null && target !== view.server && !disabled;

  const save = async (url: string) => {
    setError(null);
    try {
      await changeServer(url);
    } catch (rejection) {
      setError(errorPhrase(rejection));
      return;
    }
    setEdited(null);
    setTouched(false);
    pushNotice({
      tone: 'success',
      text: url === '' ? t('settings.account.serverReset') : t('settings.account.serverSaved', { url }),
    });
  };
  const submit = (event: FormEvent) => {
    event.preventDefault();
    setTouched(true);
    if (canSave && check.ok) void save(check.url);
  };

  return (
    <form className="card server-form" onSubmit={submit} noValidate>
      <label className="field-label" htmlFor="account-server">
        {t('settings.account.serverLabel')}
      </label>
      <p className="hint">{t('settings.account.serverHint', { server: DEFAULT_SERVER })}</p>
      <div className="server-row">
        <input
          id="account-server"
          className="input mono"
          type="text"
          inputMode="url"
          spellCheck={false}
          autoCapitalize="off"
          autoCorrect="off"
          value={text}
          disabled={disabled}
          aria-invalid={touched && !check.ok}
          aria-describedby={touched && !check.ok ? 'account-server-problem' : undefined}
          onChange={(event) => setEdited(event.target.value)}
          onBlur={() => setTouched(true)}
          // Enter submits nothing while Save is disabled, but it still asks what is wrong.
          onKeyDown={(event) => event.key === 'Enter' && setTouched(true)}
        />
        <button type="submit" className="button primary" disabled={!canSave}>
          {busy && <Loader2 size={14} className="spinner" aria-hidden="true" />}
          {t('common.save')}
        </button>
        {!isDefaultServer(view.server) && (
          <button type="button" className="button secondary" disabled={disabled} onClick={() => void save('')}>
            {t('settings.account.serverDefault')}
          </button>
        )}
      </div>
      {touched && !check.ok && (
        <p className="error-line" id="account-server-problem">
          {check.problem}
        </p>
      )}
      <ErrorLine error={error} />
    </form>
  );
}

function ServerRow({ view }: { view: AccountView }) {
  const t = useT();
  return (
    <div className="card settings-row" data-card="server">
      <div className="settings-row-text">
        <div>{t('settings.account.serverLabel')}</div>
        <p className="hint">{t('settings.account.serverLocked')}</p>
      </div>
      <span className="mono" data-selectable>
        {view.server}
      </span>
    </div>
  );
}

export function AccountSection() {
  const t = useT();
  const view = useAccount((state) => state.view);
  const loadError = useAccount((state) => state.loadError);
  return (
    <>
      <SectionHeader title={t('settings.sections.account')} description={t('settings.account.description')} />
      {view === null ? (
        loadError ? (
          <ErrorLine error={loadError} />
        ) : (
          <p className="hint">{t('common.loading')}</p>
        )
      ) : view.signedIn ? (
        <>
          <AccountCard view={view} />
          <ServerRow view={view} />
        </>
      ) : (
        <>
          <SignInCard />
          <ServerForm view={view} />
        </>
      )}
    </>
  );
}
