// The rules of the known hosts page: the key type as people say it, a line's host names and
// what a search finds.
import { matchesQuery } from '../components/SearchField';
import type { KnownHostEntry } from '../lib/types';

// "ecdsa-sha2-nistp256" → "ECDSA P-256", "sk-ecdsa-sha2-nistp256@openssh.com" → "ECDSA-SK P-256",
// "sk-ssh-ed25519@openssh.com" → "ED25519-SK", "ssh-rsa" → "RSA".
export function knownHostKeyType(type: string): string {
  const ecdsa = /^(sk-)?ecdsa-sha2-nistp(\d+)/.exec(type);
  if (ecdsa) return `ECDSA${ecdsa[1] ? '-SK' : ''} P-${ecdsa[2]}`;
  const sk = /^sk-ssh-([^@]+)@/.exec(type);
  if (sk) return `${sk[1].toUpperCase()}-SK`;
  return type.replace(/^ssh-/, '').replace(/@.*$/, '').toUpperCase();
}

export const isHashed = (entry: KnownHostEntry) => entry.hosts.startsWith('|1|');

// The host field split at commas; a hashed line names no host.
export function hostNames(entry: KnownHostEntry): string[] {
  if (isHashed(entry)) return [];
  return entry.hosts
    .split(',')
    .map((part) => part.trim())
    .filter((part) => part !== '');
}

export function knownHostMatches(entry: KnownHostEntry, query: string): boolean {
  return matchesQuery(query, [isHashed(entry) ? null : entry.hosts, entry.keyType, entry.fingerprint, entry.marker]);
}
