// The frame of a centred dialog: backdrop, the "dialog" box and its place among the open
// overlays. While `busy` is set nothing closes it (no Escape, no outside click, no close
// request), so a running call keeps its dialog. `alert` makes it an alert dialog, whose parts
// (AlertDialog.Title, .Cancel, .Action) the content then uses. Also the hook that runs a
// dialog's call.
import { AlertDialog, Dialog } from 'radix-ui';
import { useState, type HTMLAttributes, type ReactNode } from 'react';

import { errorPhrase, type ErrorPhrase } from '../lib/errors';
import { pushNotice } from '../lib/notices';
import { Overlay } from './Overlay';

type DataAttributes = { [name: `data-${string}`]: string | undefined };

export interface DialogFrameProps
  extends Omit<HTMLAttributes<HTMLDivElement>, 'className' | 'children'>, DataAttributes {
  open?: boolean;
  onClose: () => void;
  busy?: boolean;
  alert?: boolean;
  // Classes added after "dialog".
  className?: string;
  children: ReactNode;
}

export function DialogFrame({
  open = true,
  onClose,
  busy = false,
  alert = false,
  className,
  children,
  ...content
}: DialogFrameProps) {
  // Both kinds share the same parts; the alert kind refuses outside clicks by itself.
  const Parts = (alert ? AlertDialog : Dialog) as typeof Dialog;
  const hold = (event: Event) => {
    if (busy) event.preventDefault();
  };
  return (
    <Parts.Root open={open} onOpenChange={(next) => !next && !busy && onClose()}>
      <Parts.Portal>
        <Parts.Overlay className="dialog-backdrop" />
        <Parts.Content
          {...content}
          className={className ? `dialog ${className}` : 'dialog'}
          onEscapeKeyDown={hold}
          onPointerDownOutside={hold}
          onInteractOutside={hold}
        >
          <Overlay />
          {children}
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
