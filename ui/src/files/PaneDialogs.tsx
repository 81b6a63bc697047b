// A pane's dialogs: new folder, rename, permanent delete and permissions. Dialog requests keep
// their failure inside the dialog.
import { Dialog } from 'radix-ui';
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';

import { DialogCancel, DialogFrame } from '../components/DialogFrame';
import { ErrorLine } from '../components/ErrorLine';
import { useT } from '../i18n/lookup';
import { errorPhrase, kindOf, sshErrorPhrase, type ErrorPhrase } from '../lib/errors';
import type { DirEntry } from '../lib/types';
import {
  chmodMode,
  initialBits,
  isFolder,
  nameProblem,
  octalText,
  parseOctal,
  renameSelectionEnd,
  formatPermissions,
} from './model';
import type { PaneController, PaneDialog } from './pane';

function TitledDialog({
  pane,
  title,
  onClose,
  children,
  destructive,
  dirty,
}: {
  pane: PaneController;
  title: ReactNode;
  onClose: () => void;
  children: ReactNode;
  destructive?: boolean;
  dirty?: boolean;
}) {
  return (
    // The list takes the focus back, whichever control opened the dialog: its keys (F5, F2,
    // Delete) work at once, with no click on the pane first.
    <DialogFrame aria-describedby={undefined} dirty={dirty} onClose={onClose} returnFocus={() => pane.focusList()}>
      <Dialog.Title className={destructive ? 'dialog-title destructive' : 'dialog-title'}>{title}</Dialog.Title>
      {children}
    </DialogFrame>
  );
}

function NameDialog({
  pane,
  title,
  submitLabel,
  initial,
  selectEnd,
  submit,
}: {
  pane: PaneController;
  title: string;
  submitLabel: string;
  initial: string;
  selectEnd: number;
  submit: (name: string) => Promise<void>;
}) {
  const t = useT();
  const [name, setName] = useState(initial);
  const [touched, setTouched] = useState(false);
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<ErrorPhrase | null>(null);
  // The name the folder already held, as the system refused it; typing another clears it.
  const [taken, setTaken] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const input = field.current;
    if (!input) return;
    input.focus();
    input.setSelectionRange(0, selectEnd);
  }, [selectEnd]);
  const problem = nameProblem(name, pane.ops.nameOs);
  // One text for a name in use, whichever side refused it and however its system words it.
  const shown = touched && problem ? t(problem) : taken === name ? t('errors.kinds.alreadyExists') : null;
  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    setTouched(true);
    if (problem || running) {
      field.current?.focus();
      return;
    }
    setRunning(true);
    setFailure(null);
    submit(name).then(
      () => setRunning(false),
      (rejection) => {
        setRunning(false);
        if (kindOf(rejection) === 'alreadyExists') {
          setTaken(name);
          field.current?.focus();
          field.current?.select();
        } else {
          setFailure(sshErrorPhrase(rejection));
        }
      },
    );
  };
  return (
    <TitledDialog pane={pane} title={title} dirty={name !== initial} onClose={() => pane.openDialog(null)}>
      <form className="prompt-form" onSubmit={onSubmit}>
        <label className="field">
          <span className="field-label">{t('files.dialogs.name')}</span>
          <input
            ref={field}
            className="input"
            value={name}
            autoComplete="off"
            spellCheck={false}
            aria-invalid={shown !== null}
            onChange={(event) => {
              setName(event.target.value);
              setTouched(true);
              setFailure(null);
            }}
          />
        </label>
        {shown !== null && (
          <p className="error-line" role="alert">
            {shown}
          </p>
        )}
        <ErrorLine error={failure} />
        <div className="dialog-actions">
          <DialogCancel onClose={() => pane.openDialog(null)}>{t('common.cancel')}</DialogCancel>
          {/* A name with a problem does not hold the button back: pressing it (or Enter) takes
              the user to the field. */}
          <button type="submit" className="button primary" disabled={running}>
            {submitLabel}
          </button>
        </div>
      </form>
    </TitledDialog>
  );
}

function DeleteDialog({ pane, entries }: { pane: PaneController; entries: DirEntry[] }) {
  const t = useT();
  const subject =
    entries.length === 1
      ? t('files.dialogs.deleteQuoted', { name: entries[0].name })
      : t('files.items', { count: entries.length });
  return (
    <TitledDialog
      pane={pane}
      title={t('files.dialogs.deleteTitle', { subject })}
      onClose={() => pane.openDialog(null)}
      destructive
    >
      <p className="dialog-text">{t('files.dialogs.deleteText')}</p>
      <div className="dialog-actions">
        <button type="button" className="button secondary" onClick={() => pane.openDialog(null)}>
          {t('common.cancel')}
        </button>
        <button type="button" className="button destructive" onClick={() => pane.confirmDelete(entries)}>
          {t('files.dialogs.deleteForever')}
        </button>
      </div>
    </TitledDialog>
  );
}

const WHO = [
  { key: 'files.dialogs.owner', shift: 6 },
  { key: 'files.dialogs.group', shift: 3 },
  { key: 'files.dialogs.others', shift: 0 },
];
const WHAT = [
  { key: 'files.dialogs.read', bit: 4 },
  { key: 'files.dialogs.write', bit: 2 },
  { key: 'files.dialogs.execute', bit: 1 },
];

function PermissionsDialog({ pane, entry }: { pane: PaneController; entry: DirEntry }) {
  const t = useT();
  const [bits, setBits] = useState(initialBits(entry.mode));
  const [text, setText] = useState(octalText(initialBits(entry.mode)));
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<ErrorPhrase | null>(null);
  const valid = parseOctal(text) !== null;
  // The octal field's problem shows once the user tried to apply it, not while typing.
  const [tried, setTried] = useState(false);
  const octalField = useRef<HTMLInputElement>(null);
  const flip = (mask: number) => {
    const next = bits ^ mask;
    setBits(next);
    setText(octalText(next));
  };
  const apply = (event: FormEvent) => {
    event.preventDefault();
    if (!valid) {
      setTried(true);
      octalField.current?.focus();
      return;
    }
    if (running) return;
    setRunning(true);
    setFailure(null);
    pane.chmod(entry, chmodMode(entry.mode, bits)).then(
      () => setRunning(false),
      (rejection) => {
        setRunning(false);
        setFailure(errorPhrase(rejection));
      },
    );
  };
  return (
    <TitledDialog
      pane={pane}
      title={t('files.dialogs.permissions')}
      dirty={bits !== initialBits(entry.mode) || text !== octalText(initialBits(entry.mode))}
      onClose={() => pane.openDialog(null)}
    >
      <form className="prompt-form" onSubmit={apply}>
        <p className="dialog-text" data-selectable>
          {entry.name}
        </p>
        <table className="permissions-grid">
          <thead>
            <tr>
              <th />
              {WHAT.map((what) => (
                <th key={what.key}>{t(what.key)}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {WHO.map((who) => (
              <tr key={who.key}>
                <th>{t(who.key)}</th>
                {WHAT.map((what) => {
                  const mask = what.bit << who.shift;
                  return (
                    <td key={what.key}>
                      <input
                        type="checkbox"
                        aria-label={t('files.dialogs.bit', { who: t(who.key), what: t(what.key) })}
                        checked={(bits & mask) !== 0}
                        onChange={() => flip(mask)}
                      />
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        </table>
        <label className="field permissions-octal">
          <span className="field-label">{t('files.dialogs.octal')}</span>
          <span className="permissions-row">
            <input
              ref={octalField}
              className="input mono"
              value={text}
              maxLength={3}
              aria-invalid={tried && !valid}
              onChange={(event) => {
                setText(event.target.value);
                const parsed = parseOctal(event.target.value);
                if (parsed !== null) setBits(parsed);
              }}
            />
            <code>{formatPermissions(bits)}</code>
          </span>
        </label>
        {tried && !valid && (
          <p className="error-line" role="alert">
            {t('files.dialogs.octalProblem')}
          </p>
        )}
        <ErrorLine error={failure} />
        <div className="dialog-actions">
          <DialogCancel onClose={() => pane.openDialog(null)}>{t('common.cancel')}</DialogCancel>
          <button type="submit" className="button primary" disabled={running}>
            {t('common.apply')}
          </button>
        </div>
      </form>
    </TitledDialog>
  );
}

export function PaneDialogView({ pane, dialog }: { pane: PaneController; dialog: PaneDialog }) {
  const t = useT();
  switch (dialog.type) {
    case 'newFolder': {
      const initial = t('files.panel.newFolder');
      return (
        <NameDialog
          pane={pane}
          title={initial}
          submitLabel={t('files.panel.create')}
          initial={initial}
          selectEnd={initial.length}
          submit={(name) => pane.createFolder(name)}
        />
      );
    }
    case 'rename':
      return (
        <NameDialog
          pane={pane}
          title={t('files.panel.rename')}
          submitLabel={t('files.panel.rename')}
          initial={dialog.entry.name}
          selectEnd={renameSelectionEnd(dialog.entry.name, isFolder(dialog.entry))}
          submit={(name) => pane.renameTo(dialog.entry, name)}
        />
      );
    case 'delete':
      return <DeleteDialog pane={pane} entries={dialog.entries} />;
    case 'permissions':
      return <PermissionsDialog pane={pane} entry={dialog.entry} />;
  }
}
