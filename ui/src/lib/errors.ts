// Turning a rejection into words for the user: the interface's text for the error kind, with
// the core's English message (or a plain rejection's own text) as the detail.
import { errorKindText, translate } from '../i18n/lookup';
import { pushNotice } from './notices';
import type { ErrorRecord } from './types';

export interface DescribedError {
  text: string;
  detail: string;
}

export function isErrorRecord(rejection: unknown): rejection is ErrorRecord {
  return typeof rejection === 'object' && rejection !== null && 'kind' in rejection && 'message' in rejection;
}

// The kind of a rejection that carries one (the core's error records do), else undefined.
export function kindOf(rejection: unknown): unknown {
  return typeof rejection === 'object' && rejection !== null && 'kind' in rejection
    ? (rejection as { kind: unknown }).kind
    : undefined;
}

export function describeError(rejection: unknown): DescribedError {
  if (isErrorRecord(rejection)) {
    const known = typeof rejection.kind === 'string' ? errorKindText(rejection.kind) : undefined;
    return { text: known ?? translate('errors.fallback'), detail: String(rejection.message) };
  }
  const detail = rejection instanceof Error ? rejection.message : String(rejection);
  return { text: translate('errors.fallback'), detail };
}

const SSH_KINDS = new Set([
  'connect',
  'authFailed',
  'cancelled',
  'hostKeyChanged',
  'notSupported',
  'notConnected',
  'ssh',
]);

// The connection texts for SSH work (connecting, terminals, file views, transfers).
export function describeSshError(rejection: unknown): DescribedError {
  const kind = kindOf(rejection);
  if (typeof kind === 'string' && SSH_KINDS.has(kind)) {
    const message = (rejection as { message?: unknown }).message;
    return { text: translate(`workspace.ssh.${kind}`), detail: message == null ? '' : String(message) };
  }
  return describeError(rejection);
}

export function errorLine(rejection: unknown, describe = describeError): string {
  const { text, detail } = describe(rejection);
  return detail ? `${text} ${detail}` : text;
}

// Cancelling is the user's own doing and is never shown as an error.
export function showErrorNotice(rejection: unknown, describe = describeError): void {
  if (kindOf(rejection) === 'cancelled') return;
  const { text, detail } = describe(rejection);
  pushNotice(detail ? { tone: 'error', text, detail } : { tone: 'error', text });
}
