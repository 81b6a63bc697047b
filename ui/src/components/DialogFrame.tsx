// The frame of a centred dialog: backdrop, the "dialog" box and its place among the open
// overlays. While `busy` is set nothing closes it (no Escape, no outside click, no close
// request), so a running call keeps its dialog; while `dirty` is set (the user typed something
// the dialog would lose) each way of closing it asks first. `alert` makes it an alert dialog,
// whose parts (AlertDialog.Title, .Cancel, .Action) the content then uses. Also the hook that
// runs a dialog's call.
import { AlertDialog, Dialog } from 'radix-ui';
import { createContext, useContext, useState, type HTMLAttributes, type ReactNode } from 'react';

import { useT } from '../i18n/lookup';
import { errorPhrase, type ErrorPhrase } from '../lib/errors';
import { useFocusReturn } from '../lib/focusReturn';
import { pushNotice } from '../lib/notices';
import { Overlay } from './Overlay';

// The frame's own way out, for the dialog's Cancel: it asks, as Escape does, while the dialog
// holds typed input.
const DialogCloseContext = createContext<(() => void) | null>(null);

export function useDialogClose(fallback: () => void): () => void {
  return useContext(DialogCloseContext) ?? fallback;
}

// A dialog's Cancel: the frame's way out, which asks first while the dialog holds typed input.
export function DialogCancel({
  onClose,
  disabled,
  children,
}: {
  onClose: () => void;
  disabled?: boolean;
  children: ReactNode;
}) {
  const close = useDialogClose(onClose);
  return (
    <button type="button" className="button secondary" disabled={disabled} onClick={close}>
      {children}
    </button>
  );
}

// The question before typed input is thrown away; a layer of the dialog or sheet that asks it.
export function DiscardQuestion({
  open,
  onKeep,
  onDiscard,
  title,
  text,
  keep,
  discard,
}: {
  open: boolean;
  onKeep: () => void;
  onDiscard: () => void;
  title?: string;
  text?: string;
  keep?: string;
  discard?: string;
}) {
  const t = useT();
  return (
    <DialogFrame alert open={open} onClose={onKeep} data-dialog="discard">
      <AlertDialog.Title className="dialog-title">{title ?? t('forms.discard.title')}</AlertDialog.Title>
      <AlertDialog.Description className="dialog-text">{text ?? t('forms.discard.text')}</AlertDialog.Description>
      <div className="dialog-actions">
        <AlertDialog.Cancel className="button secondary">{keep ?? t('forms.discard.keep')}</AlertDialog.Cancel>
        <AlertDialog.Action className="button destructive" onClick={onDiscard}>
          {discard ?? t('forms.discard.discard')}
        </AlertDialog.Action>
      </div>
    </DialogFrame>
  );
}

type DataAttributes = { [name: `data-${string}`]: string | undefined };

export interface DialogFrameProps
  extends Omit<HTMLAttributes<HTMLDivElement>, 'className' | 'children'>, DataAttributes {
  open?: boolean;
  onClose: () => void;
  busy?: boolean;
  // The dialog holds input the user typed: closing it without its main button asks first.
  dirty?: boolean;
  alert?: boolean;
  // Classes added after "dialog".
  className?: string;
  // Where the focus goes when the dialog closes, when not back to what held it before.
  returnFocus?: () => void;
  children: ReactNode;
}

export function DialogFrame({
  open = true,
  onClose,
  busy = false,
  dirty = false,
  alert = false,
  className,
  returnFocus,
  children,
  ...content
}: DialogFrameProps) {
  const [asking, setAsking] = useState(false);
  // Closing gives the focus back to what held it before the dialog opened.
  const focus = useFocusReturn(open, returnFocus);
  // Both kinds share the same parts; the alert kind refuses outside clicks by itself.
  const Parts = (alert ? AlertDialog : Dialog) as typeof Dialog;
  const hold = (event: Event) => {
    if (busy) event.preventDefault();
  };
  const requestClose = () => {
    if (busy) return;
    if (dirty) setAsking(true);
    else onClose();
  };
  return (
    <Parts.Root open={open} onOpenChange={(next) => !next && requestClose()}>
      <Parts.Portal>
        <Parts.Overlay className="dialog-backdrop" />
        <Parts.Content
          {...content}
          className={className ? `dialog ${className}` : 'dialog'}
          onEscapeKeyDown={hold}
          onPointerDownOutside={hold}
          onInteractOutside={hold}
          {...focus}
        >
          <Overlay />
          <DialogCloseContext.Provider value={requestClose}>{children}</DialogCloseContext.Provider>
          {/* Inside the dialog, so that the question is a layer of it and leaves with it. */}
          {dirty && (
            <DiscardQuestion
              open={asking}
              onKeep={() => setAsking(false)}
              onDiscard={() => {
                setAsking(false);
                onClose();
              }}
            />
          )}
        </Parts.Content>
      </Parts.Portal>
    </Parts.Root>
  );
}

// Runs a dialog's one call: busy meanwhile, a failure stays in the dialog as its error line,
// success closes it (with a success notice when one is given). A failure that `onField` takes
// (answering true) is the dialog's to show on the field it concerns, and gets no error line.
export function useDialogCall(onClose: () => void, onField?: (rejection: unknown) => boolean) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ErrorPhrase | null>(null);
  const run = async (call: () => Promise<unknown>, notice: string | null = null) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await call();
    } catch (rejection) {
      if (!onField?.(rejection)) setError(errorPhrase(rejection));
      return;
    } finally {
      setBusy(false);
    }
    if (notice !== null) pushNotice({ tone: 'success', text: notice });
    onClose();
  };
  return { busy, error, run, clearError: () => setError(null) };
}
