// The operating-system mark of a host: its short mark on the system's colour, or a server icon
// for hosts marked with no known system.
import { Server } from 'lucide-react';

import { osEntry } from '../lib/osTable';

export function OsMark({ os }: { os: string | null }) {
  const entry = os ? osEntry(os) : undefined;
  const color = entry?.color ?? osEntry('generic')!.color;
  return (
    <span className="os-mark" style={{ background: color }} aria-hidden="true">
      {entry?.mark ?? <Server size={14} />}
    </span>
  );
}
