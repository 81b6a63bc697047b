// The one count of open overlays (dialogs, alert dialogs, menus, select lists, popovers, side
// sheets, the notice list while it shows a notice). Every overlay registers through the
// `Overlay` wrapper, so whatever must give way to them (the native service panel, drawn above
// the page) reads one number.
import { useEffect } from 'react';

import { createStore, useStore } from './store';

export const openOverlays = createStore(0);

// Counts the calling component as one open overlay while it is mounted and `open` holds.
export function useOverlay(open = true): void {
  useEffect(() => {
    if (!open) return;
    openOverlays.set((count) => count + 1);
    return () => openOverlays.set((count) => count - 1);
  }, [open]);
}

export function useOpenOverlayCount(): number {
  return useStore(openOverlays, (count) => count);
}
