// The wrapper every overlay's content goes through (dialogs, menus, select lists, popovers, side
// sheets, the notice list): mounted means open, and the open ones are counted in one place.
import type { ReactNode } from 'react';

import { useOcclusion } from '../lib/overlays';

export function Overlay({ open = true, children }: { open?: boolean; children?: ReactNode }) {
  useOcclusion(open);
  return <>{children}</>;
}
