// The dialog that follows a browser sign-in step by step and reports how it ended. It has no
// close button and ignores clicks outside: a sign-in ends by Cancel, by the browser or by the
// core, and an outcome by Close or Try again.
import { Check, Copy, Loader2, X } from 'lucide-react';
import { Dialog } from 'radix-ui';
import { useRef, useState } from 'react';

import { Overlay } from '../components/Overlay';
import { useT } from '../i18n/lookup';
import {
  cancelSignIn,
  dismissSignInOutcome,
  LOGIN_STEPS,
  reopenSignIn,
  startSignIn,
  useAccount,
  type AccountState,
  type LoginProgress,
  type LoginStep,
} from './store';
import { useCopy } from '../lib/clipboard';
import { errorPhrase, errorSentence, type ErrorPhrase } from '../lib/errors';
import { useFocusReturn } from '../lib/focusReturn';
import { ErrorDetails } from '../components/ErrorLine';
import { formatTimeSeconds } from '../i18n/format';
import { AppLogo } from '../components/about';

export type StepState = 'done' | 'current' | 'pending' | 'failed';

// While no step is known yet the first one is under way; a step is done only once a later one
// began, and opening the browser, when it did not open, is failed however far the sign-in went.
export function stepState(login: Pick<LoginProgress, 'step' | 'browserFailure'>, step: LoginStep): StepState {
  if (step === 'browserOpened' && login.browserFailure !== null) return 'failed';
  const at = login.step === null ? 0 : LOGIN_STEPS.indexOf(login.step);
  const index = LOGIN_STEPS.indexOf(step);
  return index < at ? 'done' : index === at ? 'current' : 'pending';
}

type Shown = Pick<AccountState, 'login' | 'loginOutcome'>;

function StepList({ login }: { login: LoginProgress }) {
  const t = useT();
  return (
    <ol className="login-steps" aria-label={t('account.loginDialog.progress')}>
      {LOGIN_STEPS.map((name, index) => {
        const state = stepState(login, name);
        return (
          <li
            key={name}
            className={`login-step ${state}`}
            data-state={state}
            aria-current={state === 'current' ? 'step' : undefined}
          >
            <span className="login-step-mark">
              {state === 'done' && (
                <>
                  <Check size={14} aria-hidden="true" />
                  <span className="sr-only">— {t('account.loginDialog.stepDone')}</span>
                </>
              )}
              {state === 'failed' && (
                <>
                  <X size={14} aria-hidden="true" />
                  <span className="sr-only">— {t('account.loginDialog.stepFailed')}</span>
                </>
              )}
              {state === 'current' && <Loader2 size={14} className="spinner" aria-hidden="true" />}
              {state === 'pending' && index + 1}
            </span>
            {t(`account.steps.${name}`)}
          </li>
        );
      })}
    </ol>
  );
}

function InProgress({ login }: { login: NonNullable<Shown['login']> }) {
  const t = useT();
  const copy = useCopy();
  const [reopening, setReopening] = useState(false);
  const [reopenFailure, setReopenFailure] = useState<{ url: string | null; error: ErrorPhrase; at: number } | null>(
    null,
  );
  const exchanging = login.step === 'exchanging';

  const reopen = async () => {
    const url = login.url;
    setReopening(true);
    setReopenFailure(null);
    try {
      await reopenSignIn();
    } catch (rejection) {
      setReopenFailure({ url, error: errorPhrase(rejection), at: Date.now() });
    } finally {
      setReopening(false);
    }
  };
  const failure = reopenFailure !== null && reopenFailure.url === login.url ? reopenFailure : null;
  const notOpened = login.browserFailure;
  // Each failure of "Open the page again" says when it was, so that one repeated is seen.
  const attempt = (at: number | undefined) =>
    at !== undefined && ` ${t('account.loginDialog.lastAttempt', { time: formatTimeSeconds(at) })}`;

  return (
    <>
      <StepList login={login} />
      {notOpened !== null && !exchanging ? (
        <div className="login-not-opened" role="alert">
          <p className="error-line">
            {errorSentence(notOpened, t)} {t('account.loginDialog.openByHand')}
            {attempt(login.failedAgainAt)}
          </p>
          <ErrorDetails detail={notOpened.detail} />
        </div>
      ) : (
        <p className="hint">{t('account.loginDialog.hint')}</p>
      )}
      {login.url !== null && !exchanging && (
        <div className="manual-link">
          {notOpened === null && <p className="hint">{t('account.loginDialog.manualLink')}</p>}
          <div className="manual-link-row">
            <span className="manual-link-url" data-selectable title={login.url}>
              {login.url}
            </span>
            <button type="button" className="button secondary" onClick={() => void copy.copy('login', login.url ?? '')}>
              {copy.copied === 'login' ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
              {copy.copied === 'login' ? t('common.copied') : t('common.copy')}
            </button>
          </div>
          {copy.error && <p className="error-line">{copy.error}</p>}
        </div>
      )}
      {failure && (
        <div className="error-block" role="alert">
          <p className="error-line" data-selectable>
            {t('account.loginDialog.reopenFailed')} {errorSentence(failure.error, t)}
            {attempt(failure.at)}
          </p>
          <ErrorDetails detail={failure.error.detail} />
        </div>
      )}
      <div className="dialog-actions">
        <button type="button" className="button secondary" disabled={exchanging} onClick={cancelSignIn}>
          {t('account.loginDialog.cancel')}
        </button>
        <button
          type="button"
          className="button primary"
          disabled={login.url === null || exchanging || reopening}
          onClick={() => void reopen()}
        >
          {reopening && <Loader2 size={14} className="spinner" aria-hidden="true" />}
          {t('account.loginDialog.reopen')}
        </button>
      </div>
    </>
  );
}

function outcomeTexts(outcome: NonNullable<Shown['loginOutcome']>, t: ReturnType<typeof useT>) {
  switch (outcome.kind) {
    case 'browserCancelled':
      return { title: t('account.loginDialog.cancelledTitle'), text: t('account.loginDialog.cancelledText') };
    case 'timeout':
      return { title: t('account.loginDialog.timeoutTitle'), text: t('account.loginDialog.timeoutText') };
    case 'failed':
      return {
        title: t('account.loginDialog.failedTitle'),
        text: errorSentence(outcome.error, t),
      };
  }
}

export function SignInDialog() {
  const t = useT();
  const login = useAccount((state) => state.login);
  const loginOutcome = useAccount((state) => state.loginOutcome);
  const open = login !== null || loginOutcome !== null;
  // While the dialog closes it keeps showing what it showed last.
  const last = useRef<Shown>({ login: null, loginOutcome: null });
  if (open) last.current = { login, loginOutcome };
  const shown = last.current;
  const outcome = shown.loginOutcome;
  const texts = outcome
    ? outcomeTexts(outcome, t)
    : { title: t('account.loginDialog.title'), text: t('account.loginDialog.description') };

  const focusReturn = useFocusReturn(open);
  const onEscape = (event: KeyboardEvent) => {
    event.preventDefault();
    const state = { login, loginOutcome };
    if (state.login !== null) {
      if (state.login.step !== 'exchanging') cancelSignIn();
    } else if (state.loginOutcome !== null) {
      dismissSignInOutcome();
    }
  };

  return (
    <Dialog.Root open={open}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content
          className="dialog sign-in-dialog"
          onEscapeKeyDown={onEscape}
          {...focusReturn}
          onPointerDownOutside={(event) => event.preventDefault()}
          onInteractOutside={(event) => event.preventDefault()}
        >
          <Overlay open={open} />
          <div className="sign-in-mark">
            <AppLogo />
            {outcome && (
              <span
                className={`outcome-badge ${outcome.kind === 'failed' ? 'tone-error' : 'tone-warn'}`}
                data-tone={outcome.kind === 'failed' ? 'error' : 'warn'}
                aria-hidden="true"
              />
            )}
          </div>
          <Dialog.Title className="dialog-title">{texts.title}</Dialog.Title>
          <Dialog.Description className="dialog-text">{texts.text}</Dialog.Description>
          {outcome?.kind === 'failed' && <ErrorDetails detail={outcome.error.detail} className="mono-block" />}
          {outcome ? (
            <div className="dialog-actions">
              <button type="button" className="button secondary" onClick={dismissSignInOutcome}>
                {t('account.loginDialog.close')}
              </button>
              <button type="button" className="button primary" onClick={() => void startSignIn()}>
                {t('account.loginDialog.retry')}
              </button>
            </div>
          ) : (
            shown.login && <InProgress login={shown.login} />
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
