// A host's tile: the operating system's mark (or a server icon) on the host's colour, a spinner
// while it connects; and the small dot form that lists of other views show.
import { Loader2, Server } from 'lucide-react';

import { contrastText, effectiveOs, tileBackground, type HostEntry } from './helpers';
import { osEntry } from '../lib/osTable';
import type { HostMeta } from '../lib/types';

export type TileSize = 'sm' | 'md' | 'lg';

const ICON_SIZE: Record<TileSize, number> = { sm: 12, md: 16, lg: 20 };

export function HostTile({
  host,
  meta,
  size = 'md',
  connecting = false,
}: {
  host: HostEntry;
  meta: HostMeta;
  size?: TileSize;
  connecting?: boolean;
}) {
  const background = tileBackground(host, meta);
  const os = effectiveOs(host, meta);
  const mark = os ? osEntry(os)?.mark : null;
  const style = background ? { background, color: contrastText(background) } : undefined;
  let content;
  if (connecting) content = <Loader2 className="spinner" size={ICON_SIZE[size]} />;
  else if (mark) content = mark;
  else content = <Server size={ICON_SIZE[size]} />;
  return (
    <span className={`host-tile ${size}${background ? '' : ' neutral'}`} style={style} aria-hidden="true">
      {content}
    </span>
  );
}

export function HostDot({ host, meta }: { host: HostEntry | null; meta: HostMeta }) {
  const background = host ? tileBackground(host, meta) : meta.color;
  return (
    <span className="host-dot" style={{ background: background ?? 'var(--muted-foreground)' }} aria-hidden="true" />
  );
}
