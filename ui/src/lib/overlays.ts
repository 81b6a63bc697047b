// The one count of open overlays (dialogs, alert dialogs, menus, select lists, popovers, side
// sheets, the notice list while it shows a notice). The service panel is a native view drawn
// above the page, so it would cover any of them: it follows the occluded flag, which is set as
// soon as one opens and cleared a moment after the last one closed, so that closing one menu
// and opening the next does not flash the panel in between.
import { useEffect } from 'react';

import { createStore, useStore, type Store } from './store';

export const OCCLUSION_RELEASE_MS = 150;

export interface OcclusionTracker {
  readonly count: Store<number>;
  readonly occluded: Store<boolean>;
  // Counts one overlay as open; the answer closes it (once, whatever the number of calls).
  open(): () => void;
}

export function createOcclusionTracker(releaseMs = OCCLUSION_RELEASE_MS): OcclusionTracker {
  const count = createStore(0);
  const occluded = createStore(false);
  let release: ReturnType<typeof setTimeout> | null = null;
  return {
    count,
    occluded,
    open() {
      count.set((value) => value + 1);
      if (release !== null) clearTimeout(release);
      release = null;
      occluded.set(true);
      let closed = false;
      return () => {
        if (closed) return;
        closed = true;
        count.set((value) => value - 1);
        if (count.get() !== 0) return;
        release = setTimeout(() => {
          release = null;
          if (count.get() === 0) occluded.set(false);
        }, releaseMs);
      };
    },
  };
}

// One per page.
export const occlusion = createOcclusionTracker();
export const openOverlays = occlusion.count;

// Counts the calling component as one open overlay while it is mounted and `active` holds.
export function useOcclusion(active = true): void {
  useEffect(() => (active ? occlusion.open() : undefined), [active]);
}

export function useOpenOverlayCount(): number {
  return useStore(openOverlays, (count) => count);
}

export function useOccluded(): boolean {
  return useStore(occlusion.occluded, (value) => value);
}
