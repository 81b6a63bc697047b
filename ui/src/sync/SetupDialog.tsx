// Setting up the vault: a password with its strength estimate, then the one showing of the
// recovery phrase, which only "Done" closes once the user says it is saved.
import { useEffect, useRef, useState, type FormEvent } from 'react';

import { ErrorLine } from '../components/ErrorLine';
import { useT } from '../i18n/lookup';
import { clearClipboardIfHolds, useCopy } from '../lib/clipboard';
import { errorLine } from '../lib/errors';
import { pushNotice } from '../lib/notices';
import { useSaveGuard } from '../lib/saveGuard';
import { setupVault } from './store';
import { isPasswordAcceptable } from './text';
import { DialogButtons, HiddenUserName, NewPasswordFields, SyncDialog } from './SyncParts';

// A copied phrase is taken off the clipboard after this long, unless something else was copied.
export const PHRASE_CLIPBOARD_MS = 60_000;

function PhraseStep({ phrase, onDone }: { phrase: string; onDone: () => void }) {
  const t = useT();
  const { copied, error, copy } = useCopy();
  const [saved, setSaved] = useState(false);
  const clearTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // Leaving the step by any way takes the phrase off the clipboard.
  useEffect(
    () => () => {
      if (clearTimer.current !== null) clearTimeout(clearTimer.current);
      void clearClipboardIfHolds(phrase);
    },
    [phrase],
  );

  const copyPhrase = async () => {
    await copy('phrase', phrase);
    if (clearTimer.current !== null) clearTimeout(clearTimer.current);
    clearTimer.current = setTimeout(() => {
      clearTimer.current = null;
      void clearClipboardIfHolds(phrase);
    }, PHRASE_CLIPBOARD_MS);
  };

  return (
    <>
      <p className="warn-line">{t('sync.setup.phraseWarning')}</p>
      <ol className="phrase-grid" data-selectable>
        {phrase.split(' ').map((word, index) => (
          <li key={index}>
            <span className="phrase-number">{index + 1}</span> {word}
          </li>
        ))}
      </ol>
      <div className="phrase-copy">
        <button type="button" className="button secondary" onClick={() => void copyPhrase()}>
          {copied === 'phrase' ? t('common.copied') : t('sync.setup.copyPhrase')}
        </button>
        {copied === 'phrase' && <span className="hint">{t('sync.setup.pasteHint')}</span>}
      </div>
      <ErrorLine error={error} />
      <label className="check-row">
        <input type="checkbox" checked={saved} onChange={(event) => setSaved(event.target.checked)} />
        {t('sync.setup.savedCheck')}
      </label>
      <div className="dialog-actions">
        <button type="button" className="button primary" disabled={!saved} onClick={onDone}>
          {t('common.done')}
        </button>
      </div>
    </>
  );
}

export function SetupDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const t = useT();
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [submitted, setSubmitted] = useState(false);
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Held only while the phrase step shows.
  const [phrase, setPhrase] = useState<string | null>(null);

  const acceptable = isPasswordAcceptable(password);
  const valid = acceptable && repeat === password;

  const reset = () => {
    setPassword('');
    setRepeat('');
    setSubmitted(false);
    setError(null);
  };
  const close = () => {
    reset();
    onClose();
  };
  const form = useSaveGuard<HTMLFormElement>();
  const create = async () => {
    setSubmitted(true);
    if (!valid || creating) {
      form.focusOnceShown();
      return;
    }
    setCreating(true);
    setError(null);
    try {
      const recoveryPhrase = await setupVault(password);
      reset();
      setPhrase(recoveryPhrase);
    } catch (rejection) {
      setError(errorLine(rejection));
    } finally {
      setCreating(false);
    }
  };
  const submit = (event: FormEvent) => {
    event.preventDefault();
    form.guard(() => void create());
  };
  const done = () => {
    setPhrase(null);
    pushNotice({ tone: 'success', text: t('sync.setup.done') });
    onClose();
  };

  if (phrase !== null) {
    return (
      <SyncDialog
        open={open}
        onClose={() => {}}
        busy
        title={t('sync.setup.phraseTitle')}
        text={t('sync.setup.phraseText')}
        wide
      >
        <PhraseStep phrase={phrase} onDone={done} />
      </SyncDialog>
    );
  }
  return (
    <SyncDialog
      open={open}
      onClose={close}
      busy={creating}
      dirty={password !== '' || repeat !== ''}
      title={t('sync.setup.title')}
      text={t('sync.setup.description')}
    >
      <form ref={form.scope} className="dialog-form" onSubmit={submit} noValidate>
        <HiddenUserName />
        <NewPasswordFields
          label={t('sync.unlock.passwordLabel')}
          repeatLabel={t('sync.setup.again')}
          value={password}
          repeat={repeat}
          onChange={setPassword}
          onRepeat={setRepeat}
          disabled={creating}
          problem={submitted && !acceptable ? t('sync.setup.tooWeak') : null}
          tried={submitted}
          autoFocus
        />
        <ErrorLine error={error} />
        <DialogButtons
          busy={creating}
          onCancel={close}
          label={creating ? t('sync.setup.creating') : t('sync.setup.create')}
        />
      </form>
    </SyncDialog>
  );
}
