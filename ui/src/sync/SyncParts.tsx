// The pieces the sync forms and dialogs share: a password field with its show/hide toggle, the
// strength meter under a new password, the hidden user name that password managers file the
// password under, a dialog frame that cannot be closed while its call runs, and that call.
import { Eye, EyeOff, Loader2 } from 'lucide-react';
import { Dialog } from 'radix-ui';
import { useState, type ReactNode } from 'react';

import { DialogCancel, DialogFrame } from '../components/DialogFrame';
import { useT } from '../i18n/lookup';
import { estimatePassword } from './text';

export const VAULT_USER_NAME = 'Ternwick sync';

export function HiddenUserName() {
  return <input type="text" name="username" autoComplete="username" value={VAULT_USER_NAME} readOnly hidden />;
}

interface PasswordInputProps {
  label: string;
  value: string;
  onChange: (value: string) => void;
  autoComplete: 'new-password' | 'current-password';
  autoFocus?: boolean;
  disabled?: boolean;
  toggle?: boolean;
  problem?: string | null;
  children?: ReactNode;
}

export function PasswordInput({
  label,
  value,
  onChange,
  autoComplete,
  autoFocus,
  disabled,
  toggle,
  problem,
  children,
}: PasswordInputProps) {
  const t = useT();
  const [shown, setShown] = useState(false);
  return (
    <div className="field">
      <label className="field">
        <span className="field-label">{label}</span>
        <span className="password-row">
          <input
            className="input"
            type={shown ? 'text' : 'password'}
            autoComplete={autoComplete}
            spellCheck={false}
            autoFocus={autoFocus}
            disabled={disabled}
            value={value}
            aria-invalid={Boolean(problem)}
            onChange={(event) => onChange(event.target.value)}
          />
          {toggle && (
            <button
              type="button"
              className="button ghost small icon"
              aria-label={shown ? t('sync.password.hide') : t('sync.password.show')}
              onClick={() => setShown(!shown)}
            >
              {shown ? <EyeOff size={14} aria-hidden="true" /> : <Eye size={14} aria-hidden="true" />}
            </button>
          )}
        </span>
      </label>
      {children}
      {problem && <span className="error-line">{problem}</span>}
    </div>
  );
}

interface NewPasswordProps {
  label: string;
  repeatLabel: string;
  value: string;
  repeat: string;
  onChange: (value: string) => void;
  onRepeat: (value: string) => void;
  disabled: boolean;
  problem: string | null;
  autoFocus?: boolean;
  // The user tried to go on: an empty repeat field is a mismatch too.
  tried?: boolean;
}

// A new password with its strength meter, and the field that repeats it.
export function NewPasswordFields({
  label,
  repeatLabel,
  value,
  repeat,
  onChange,
  onRepeat,
  disabled,
  problem,
  autoFocus,
  tried = false,
}: NewPasswordProps) {
  const t = useT();
  return (
    <>
      <PasswordInput
        label={label}
        value={value}
        onChange={onChange}
        autoComplete="new-password"
        autoFocus={autoFocus}
        toggle
        disabled={disabled}
        problem={problem}
      >
        <StrengthMeter password={value} />
      </PasswordInput>
      <PasswordInput
        label={repeatLabel}
        value={repeat}
        onChange={onRepeat}
        autoComplete="new-password"
        disabled={disabled}
        problem={(repeat !== '' || tried) && repeat !== value ? t('sync.setup.mismatch') : null}
      />
    </>
  );
}

const BAR_TONES = ['red', 'red', 'amber', 'green', 'deep-green'] as const;

export function StrengthMeter({ password }: { password: string }) {
  const t = useT();
  const estimate = estimatePassword(password);
  const filled = password === '' ? 0 : Math.max(1, estimate.score);
  return (
    <div className="strength-meter" data-score={password === '' ? undefined : estimate.score}>
      <span className="strength-bars" aria-hidden="true">
        {[1, 2, 3, 4].map((bar) => (
          <span key={bar} className="strength-bar" data-tone={bar <= filled ? BAR_TONES[estimate.score] : undefined} />
        ))}
      </span>
      <span className="hint">
        {password === ''
          ? t('sync.password.strengthEmpty')
          : t('sync.password.strength', { label: estimate.label.toLowerCase() })}
        {estimate.hints.length > 0 && ` · ${estimate.hints[0]}`}
      </span>
    </div>
  );
}

export function Spinner() {
  return <Loader2 size={14} className="spinner" aria-hidden="true" />;
}

interface DialogButtonsProps {
  busy: boolean;
  onCancel: () => void;
  label: string;
  destructive?: boolean;
  // Without a click handler the confirming button submits its form.
  onConfirm?: () => void;
  disabled?: boolean;
}

// Cancel and the confirming button, both held while the dialog's call runs. Cancel asks first
// while the dialog holds typed input.
export function DialogButtons({ busy, onCancel, label, destructive, onConfirm, disabled }: DialogButtonsProps) {
  const t = useT();
  return (
    <div className="dialog-actions">
      <DialogCancel disabled={busy} onClose={onCancel}>
        {t('common.cancel')}
      </DialogCancel>
      <button
        type={onConfirm ? 'button' : 'submit'}
        className={destructive ? 'button destructive' : 'button primary'}
        disabled={busy || disabled}
        onClick={onConfirm}
      >
        {busy && <Spinner />}
        {label}
      </button>
    </div>
  );
}

interface SyncDialogProps {
  open: boolean;
  onClose: () => void;
  // While set, nothing closes the dialog: no Escape, no outside click, no close request.
  busy: boolean;
  title: string;
  text: string;
  wide?: boolean;
  // Typed input that closing would lose.
  dirty?: boolean;
  children: ReactNode;
}

export function SyncDialog({ open, onClose, busy, title, text, wide, dirty, children }: SyncDialogProps) {
  return (
    <DialogFrame
      className={wide ? 'sync-dialog wide' : 'sync-dialog'}
      open={open}
      busy={busy}
      dirty={dirty}
      onClose={onClose}
    >
      <Dialog.Title className="dialog-title">{title}</Dialog.Title>
      <Dialog.Description className="dialog-text">{text}</Dialog.Description>
      {children}
    </DialogFrame>
  );
}
