// A key pair of ~/.ssh as the core lists it, with the fields a case changes; the core answers
// null for a missing file, fingerprint, comment or public key.
import type { SshKeyInfo } from '../../src/lib/types';

export const sshKey = (name: string, change: Partial<SshKeyInfo> = {}): SshKeyInfo => ({
  name,
  privatePath: `/home/u/.ssh/${name}`,
  publicPath: `/home/u/.ssh/${name}.pub`,
  kind: 'Ed25519',
  algorithm: 'ssh-ed25519',
  bits: 256,
  fingerprint: `SHA256:${name}`,
  comment: 'u@box',
  publicKey: `ssh-ed25519 AAAA ${name}`,
  encrypted: false,
  format: 'openssh',
  modified: null,
  usedBy: [],
  ...change,
});
