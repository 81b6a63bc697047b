// A host of the host list with the fields the views read.
import type { HostEntry } from '../../src/hosts/helpers';

export const host = (alias: string, extra: Partial<HostEntry> = {}): HostEntry => ({
  alias,
  hostname: `${alias}.example`,
  port: 22,
  user: null,
  proxyJump: null,
  proxyCommand: null,
  ...extra,
});
