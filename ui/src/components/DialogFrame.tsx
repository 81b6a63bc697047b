// The frame of a centred dialog: backdrop, the "dialog" box and its place among the open
// overlays. While `busy` is set nothing closes it (no Escape, no outside click, no close
// request), so a running call keeps its dialog. `alert` makes it an alert dialog, whose parts
// (AlertDialog.Title, .Cancel, .Action) the content then uses.
import { AlertDialog, Dialog } from 'radix-ui';
import type { HTMLAttributes, ReactNode } from 'react';

import { Overlay } from './Overlay';

type DataAttributes = { [name: `data-${string}`]: string | undefined };

export interface DialogFrameProps extends Omit<HTMLAttributes<HTMLDivElement>, 'className' | 'children'>, DataAttributes {
  open?: boolean;
  onClose: () => void;
  busy?: boolean;
  alert?: boolean;
  // Classes added after "dialog".
  className?: string;
  children: ReactNode;
}

export function DialogFrame({ open = true, onClose, busy = false, alert = false, className, children, ...content }: DialogFrameProps) {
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
