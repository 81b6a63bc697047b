// Turning a rejection into words for the user: the interface's text for the error kind, with
// the core's English message (or a plain rejection's own text) as the detail.
import type { MessageValues } from '../i18n/format';
import { errorCauseKey, errorKindKey, translate, type Translator } from '../i18n/lookup';
import { pushNotice } from './notices';
import type { ErrorRecord } from './types';

export interface DescribedError {
  text: string;
  detail: string;
}

// A text the interface says, kept as its dictionary key and values so that a view draws it in the
// language in force whenever it draws.
export interface Phrase {
  key: string;
  values?: MessageValues;
}

// An error kept in a store: its phrase, and the core's own message (never translated) as detail.
export interface ErrorPhrase {
  phrase: Phrase;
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

// Failures whose kind alone does not say why (`other` above all) carry the core's cause code: the
// interface says why in its own language, whatever the English message says or where a long path
// cut it short.
function causePhrase(record: ErrorRecord): Phrase | undefined {
  const cause = record.cause;
  if (typeof cause !== 'string') return undefined;
  const key = errorCauseKey(cause);
  if (key === undefined) return undefined;
  const limit = record.sizeLimit;
  if (typeof limit === 'number' && Number.isFinite(limit)) return { key, values: { size: Math.floor(limit / 1024) } };
  // A size the record does not carry is not made up: the kind's own text says less, but right.
  return cause === 'fileTooLarge' ? undefined : { key };
}

export function errorPhrase(rejection: unknown): ErrorPhrase {
  if (isErrorRecord(rejection)) {
    const detail = String(rejection.message);
    const cause = causePhrase(rejection);
    if (cause) return { phrase: cause, detail };
    const known = typeof rejection.kind === 'string' ? errorKindKey(rejection.kind) : undefined;
    return { phrase: { key: known ?? 'errors.fallback' }, detail };
  }
  const detail = rejection instanceof Error ? rejection.message : String(rejection);
  return { phrase: { key: 'errors.fallback' }, detail };
}

function described({ phrase, detail }: ErrorPhrase): DescribedError {
  return { text: translate(phrase.key, phrase.values), detail };
}

export function describeError(rejection: unknown): DescribedError {
  return described(errorPhrase(rejection));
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
export function sshErrorPhrase(rejection: unknown): ErrorPhrase {
  const kind = kindOf(rejection);
  if (typeof kind === 'string' && SSH_KINDS.has(kind)) {
    const message = (rejection as { message?: unknown }).message;
    return { phrase: { key: `workspace.ssh.${kind}` }, detail: message == null ? '' : String(message) };
  }
  return errorPhrase(rejection);
}

export function describeSshError(rejection: unknown): DescribedError {
  return described(sshErrorPhrase(rejection));
}

// A kept error on one line, in the language of `t`.
export function phraseLine({ phrase, detail }: ErrorPhrase, t: Translator): string {
  const text = t(phrase.key, phrase.values);
  return detail ? `${text} ${detail}` : text;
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
