// The dialogs that answer the core's SSH prompts, above every view: only the first queued prompt
// is on screen, each in a fresh dialog so its fields start empty; and the dialog of a changed
// server key, which offers no way to accept the new key.
import { AlertTriangle, ShieldAlert } from 'lucide-react';
import { Dialog } from 'radix-ui';
import { useRef, useState, type FormEvent } from 'react';

import { DialogFrame } from '../components/DialogFrame';
import { RichMessage } from '../i18n/RichMessage';
import { useT } from '../i18n/lookup';
import { fsApi } from '../lib/api';
import { showErrorNotice } from '../lib/errors';
import { platform } from '../lib/platform';
import { answerPrompt, dismissHostKeyChanged, type HostKeyChangedNotice, type Prompt } from '../sessions/store';
import { useSessions } from '../sessions/store';

type SecretPrompt = Exclude<Prompt, { type: 'hostKey' }>;
type HostKeyPrompt = Extract<Prompt, { type: 'hostKey' }>;

// One answer per dialog: the button that answered closes it, and the close must not answer again.
function useAnswerOnce(promptId: number) {
  const answered = useRef(false);
  return (answer: Parameters<typeof answerPrompt>[1]) => {
    if (answered.current) return;
    answered.current = true;
    void answerPrompt(promptId, answer);
  };
}

function HostKeyDialog({ prompt }: { prompt: HostKeyPrompt }) {
  const t = useT();
  const answer = useAnswerOnce(prompt.promptId);
  const target = prompt.port === 22 ? prompt.host : `${prompt.host}:${prompt.port}`;
  return (
    <DialogFrame className="prompt-dialog" data-prompt="hostKey" onClose={() => answer({ accept: false })}>
      <Dialog.Title className="dialog-title">
        <AlertTriangle size={18} className="warn-icon" aria-hidden="true" />
        {t('ssh.hostKey.title', { target })}
      </Dialog.Title>
      <Dialog.Description className="dialog-text">
        <RichMessage
          k="ssh.hostKey.text"
          values={{ algorithm: prompt.algorithm, command: <code>ssh-keygen -lf</code>, dir: <code>/etc/ssh/</code> }}
        />
      </Dialog.Description>
      <pre className="mono-block" data-selectable>
        {prompt.fingerprint}
      </pre>
      <div className="dialog-actions">
        <button type="button" className="button secondary" onClick={() => answer({ accept: false })}>
          {t('common.cancel')}
        </button>
        <button type="button" className="button primary" onClick={() => answer({ accept: true })}>
          {t('ssh.hostKey.trust')}
        </button>
      </div>
    </DialogFrame>
  );
}

interface SecretField {
  label: string;
  echo: boolean;
}

function lastPathComponent(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1];
}

// Title, the line under it, fields and buttons by prompt type.
function secretLayout(prompt: SecretPrompt, t: ReturnType<typeof useT>) {
  switch (prompt.type) {
    case 'passphrase':
      return {
        title: t('ssh.secret.keyLocked', { name: lastPathComponent(prompt.keyPath) }),
        line: prompt.keyPath,
        fields: [{ label: t('ssh.secret.keyPassword'), echo: false }],
        dismiss: t('ssh.secret.skipKey'),
        submit: t('ssh.secret.unlock'),
        retry: prompt.retry,
      };
    case 'password':
      return {
        title: t('ssh.secret.passwordFor', { target: `${prompt.user}@${prompt.host}` }),
        line: t('ssh.secret.passwordHint'),
        fields: [{ label: t('ssh.secret.password'), echo: false }],
        dismiss: t('common.cancel'),
        submit: t('ssh.secret.submit'),
        retry: prompt.retry,
      };
    case 'keyboardInteractive':
      return {
        title: prompt.name || t('ssh.secret.signIn'),
        line: prompt.instructions,
        fields: prompt.prompts.map(({ prompt: text, echo }) => ({ label: text.replace(/:\s*$/, ''), echo })),
        dismiss: t('common.cancel'),
        submit: t('ssh.secret.submit'),
        retry: false,
      };
  }
}

function SecretDialog({ prompt }: { prompt: SecretPrompt }) {
  const t = useT();
  const answer = useAnswerOnce(prompt.promptId);
  const layout = secretLayout(prompt, t);
  const fields: SecretField[] = layout.fields;
  // The typed texts live only here and go with the dialog.
  const [values, setValues] = useState<string[]>(() => fields.map(() => ''));
  const submit = (event: FormEvent) => {
    event.preventDefault();
    answer({ values });
  };
  return (
    <DialogFrame
      className="prompt-dialog"
      data-prompt={prompt.type}
      dirty={values.some((value) => value !== '')}
      onClose={() => answer({ values: null })}
    >
      <form className="prompt-form" onSubmit={submit}>
        <Dialog.Title className="dialog-title">{layout.title}</Dialog.Title>
        {layout.line ? (
          <Dialog.Description className="dialog-text" data-selectable>
            {layout.line}
          </Dialog.Description>
        ) : (
          <Dialog.Description className="sr-only">{layout.title}</Dialog.Description>
        )}
        {fields.map((field, index) => (
          <label key={index} className="field">
            <span className="field-label">{field.label}</span>
            <input
              className="input"
              type={field.echo ? 'text' : 'password'}
              autoComplete={field.echo ? 'off' : 'current-password'}
              autoFocus={index === 0}
              aria-invalid={layout.retry && index === 0}
              aria-describedby={layout.retry && index === 0 ? 'secret-wrong' : undefined}
              value={values[index]}
              onChange={(event) => {
                const text = event.target.value;
                setValues((current) => current.map((value, at) => (at === index ? text : value)));
              }}
            />
          </label>
        ))}
        {layout.retry && (
          <p id="secret-wrong" className="error-line" role="alert">
            {t('ssh.secret.wrong')}
          </p>
        )}
        <p className="hint">{t('ssh.secret.notSaved')}</p>
        <div className="dialog-actions">
          <button type="button" className="button secondary" onClick={() => answer({ values: null })}>
            {layout.dismiss}
          </button>
          <button type="submit" className="button primary">
            {layout.submit}
          </button>
        </div>
      </form>
    </DialogFrame>
  );
}

function HostKeyChangedDialog({ notice }: { notice: HostKeyChangedNotice }) {
  const t = useT();
  const knownHosts = notice.knownHosts ?? '';
  return (
    <DialogFrame className="prompt-dialog" data-prompt="hostKeyChanged" onClose={dismissHostKeyChanged}>
      <Dialog.Title className="dialog-title destructive">
        <ShieldAlert size={18} aria-hidden="true" />
        {t('ssh.changed.title', { alias: notice.alias })}
      </Dialog.Title>
      <Dialog.Description className="dialog-text">
        <RichMessage k="ssh.changed.text" values={{ line: notice.line ?? '', file: <code>{knownHosts}</code> }} />
      </Dialog.Description>
      <div className="field">
        <span className="field-label">{t('ssh.changed.expected')}</span>
        <pre className="mono-block" data-selectable>
          {notice.expected}
        </pre>
      </div>
      <div className="field">
        <span className="field-label">{t('ssh.changed.actual')}</span>
        <pre className="mono-block" data-selectable>
          {notice.actual}
        </pre>
      </div>
      <div className="dialog-actions">
        <button
          type="button"
          className="button secondary"
          onClick={() => void fsApi.reveal(knownHosts).catch(showErrorNotice)}
        >
          {t(`platform.reveal.${platform}`)}
        </button>
        <Dialog.Close asChild>
          <button type="button" className="button primary">
            {t('ssh.changed.gotIt')}
          </button>
        </Dialog.Close>
      </div>
    </DialogFrame>
  );
}

// Each prompt event gets its own dialog instance, so nothing typed for one reaches the next.
const promptSerials = new WeakMap<Prompt, number>();
let lastSerial = 0;
function serialOf(prompt: Prompt): number {
  let serial = promptSerials.get(prompt);
  if (serial === undefined) {
    serial = ++lastSerial;
    promptSerials.set(prompt, serial);
  }
  return serial;
}

export function PromptDialogs() {
  const prompt = useSessions((state) => state.prompts[0] ?? null);
  const changed = useSessions((state) => state.hostKeyChanged);
  return (
    <>
      {prompt &&
        (prompt.type === 'hostKey' ? (
          <HostKeyDialog key={serialOf(prompt)} prompt={prompt} />
        ) : (
          <SecretDialog key={serialOf(prompt)} prompt={prompt} />
        ))}
      {changed && <HostKeyChangedDialog notice={changed} />}
    </>
  );
}
