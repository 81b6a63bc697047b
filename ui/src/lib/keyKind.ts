// A key's kind as the keychain and the organisation key lists show it.
import { translate } from '../i18n/lookup';
import type { SshKeyInfo } from './types';

export function keyKindText(key: Pick<SshKeyInfo, 'kind' | 'bits'>): string {
  if (!key.kind) return translate('keys.unknownFormat');
  if (key.bits == null || key.kind.startsWith('Ed25519')) return key.kind;
  return `${key.kind} ${key.bits}`;
}
