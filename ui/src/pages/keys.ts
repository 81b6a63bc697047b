// The rules of the keychain page: the offered key types, a free file name, what a new key's file
// name may be, and what a search finds.
import { matchesQuery } from '../components/SearchField';
import { translate } from '../i18n/lookup';
import { keyKindText } from '../lib/keyKind';
import { INPUT_LIMITS } from '../lib/textRules';
import type { KeyGenerateRequest, SshKeyInfo } from '../lib/types';

type KeyType = KeyGenerateRequest['keyType'];

export const KEY_TYPES: readonly { id: KeyType; label: string; file: string }[] = [
  { id: 'ed25519', label: 'Ed25519', file: 'id_ed25519' },
  { id: 'ecdsaP256', label: 'ECDSA P-256', file: 'id_ecdsa' },
  { id: 'rsa4096', label: 'RSA 4096', file: 'id_rsa' },
];

type Named = Pick<SshKeyInfo, 'name'>;

export function freeKeyName(base: string, keys: readonly Named[]): string {
  const taken = new Set(keys.map((key) => key.name));
  if (!taken.has(base)) return base;
  let n = 2;
  while (taken.has(`${base}_${n}`)) n++;
  return `${base}_${n}`;
}

const RESERVED = new Set([
  'config',
  'known_hosts',
  'known_hosts2',
  'known_hosts.old',
  'authorized_keys',
  'authorized_keys2',
  'environment',
  'rc',
]);

export type KeyNameProblem = 'empty' | 'tooLong' | 'dot' | 'chars' | 'pub' | 'reserved' | 'exists';

// The first problem of a new key's file name, or null: the core's rule for key file names, then
// a name already taken in ~/.ssh.
export function keyFileNameProblem(name: string, keys: readonly Named[]): KeyNameProblem | null {
  if (name === '') return 'empty';
  // Counted in characters: the only ones allowed are ASCII, one byte each.
  if ([...name].length > INPUT_LIMITS.sshKeyName.maxBytes) return 'tooLong';
  if (name.startsWith('.')) return 'dot';
  if (!/^[A-Za-z0-9._@+-]+$/.test(name)) return 'chars';
  if (name.toLowerCase().endsWith('.pub')) return 'pub';
  if (RESERVED.has(name.toLowerCase())) return 'reserved';
  if (keys.some((key) => key.name === name || key.name === `${name}.pub`)) return 'exists';
  return null;
}

// The first problem of a new key's file name, as its message, or null.
export function checkKeyFileName(name: string, keys: readonly Named[]): string | null {
  const problem = keyFileNameProblem(name, keys);
  return problem && translate(`keys.nameProblems.${problem}`);
}

export function keyMatches(key: SshKeyInfo, query: string): boolean {
  return matchesQuery(query, [key.name, key.comment, key.fingerprint, keyKindText(key), ...key.usedBy]);
}
