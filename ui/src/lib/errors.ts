// Turning a rejection into words for the user: a sentence in the interface's language made from
// the error's kind and cause, naming the file it concerns as the user writes it, and the core's
// English message (or a plain rejection's own text) as the detail. The detail stands beside the
// sentence only in the English interface; in another language it waits behind "Details"
// (`ErrorDetails`), so no English stands under the user's own language.
import type { MessageValues } from '../i18n/format';
import { errorCauseKey, errorKindKey, translate, type Translator } from '../i18n/lookup';
import { currentLanguage, type Language } from '../i18n/locale';
import { shownPath } from './homeFolder';
import { pushNotice } from './notices';
import type { ErrorRecord } from './types';

export interface DescribedError {
  // The sentence in the language in force, the file named in it.
  text: string;
  detail: string;
}

// A text the interface says, kept as its dictionary key and values so that a view draws it in the
// language in force whenever it draws.
export interface Phrase {
  key: string;
  values?: MessageValues;
}

// An error kept in a store: its phrase, the core's own message (never translated) as detail, and
// the one file it concerns when the core named one (its absolute path).
export interface ErrorPhrase {
  phrase: Phrase;
  detail: string;
  file?: string;
  // The line of that file.
  line?: number;
}

// Whether the core's English message may stand beside the sentence: only where the interface
// speaks English itself.
export function detailInline(language: Language): boolean {
  return language === 'en';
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

// The values a cause's words quote, each only when the record carries it.
const QUOTED: Record<string, 'keyword' | 'value'> = { missingValue: 'keyword', badPort: 'value' };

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
  const quoted = QUOTED[cause];
  if (quoted !== undefined) {
    const text = record[quoted];
    // Without its value the cause's words would say less than the kind's: they are not used.
    return typeof text === 'string' ? { key, values: { [quoted]: text } } : undefined;
  }
  // A size the record does not carry is not made up: the kind's own text says less, but right.
  return cause === 'fileTooLarge' || cause === 'answerTooLarge' ? undefined : { key };
}

function withFile(record: ErrorRecord, phrase: Phrase, detail: string): ErrorPhrase {
  const file = record.path;
  if (typeof file !== 'string' || file === '') return { phrase, detail };
  const line = record.line;
  return typeof line === 'number' && Number.isInteger(line) && line > 0
    ? { phrase, detail, file, line }
    : { phrase, detail, file };
}

export function errorPhrase(rejection: unknown): ErrorPhrase {
  if (isErrorRecord(rejection)) {
    const detail = String(rejection.message);
    const cause = causePhrase(rejection);
    if (cause) return withFile(rejection, cause, detail);
    const known = typeof rejection.kind === 'string' ? errorKindKey(rejection.kind) : undefined;
    return withFile(rejection, { key: known ?? 'errors.fallback' }, detail);
  }
  const detail = rejection instanceof Error ? rejection.message : String(rejection);
  return { phrase: { key: 'errors.fallback' }, detail };
}

// The sentence of a kept error in the language of `t`: its reason, after the file (and line) it
// concerns.
export function errorSentence(
  { phrase, file, line }: Pick<ErrorPhrase, 'phrase' | 'file' | 'line'>,
  t: Translator,
): string {
  const reason = t(phrase.key, phrase.values);
  if (file === undefined) return reason;
  const values = { file: shownPath(file), reason };
  return line === undefined ? t('errors.inFile', values) : t('errors.inFileLine', { ...values, line });
}

function described(error: ErrorPhrase): DescribedError {
  return { text: errorSentence(error, translate), detail: error.detail };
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

// The connection texts for SSH work (connecting, terminals, file views, transfers); a cause says
// more than the kind's connection text.
export function sshErrorPhrase(rejection: unknown): ErrorPhrase {
  const kind = kindOf(rejection);
  if (typeof kind === 'string' && SSH_KINDS.has(kind) && !(isErrorRecord(rejection) && causePhrase(rejection))) {
    const message = (rejection as { message?: unknown }).message;
    const detail = message == null ? '' : String(message);
    const phrase = { key: `workspace.ssh.${kind}` };
    return isErrorRecord(rejection) ? withFile(rejection, phrase, detail) : { phrase, detail };
  }
  return errorPhrase(rejection);
}

export function describeSshError(rejection: unknown): DescribedError {
  return described(sshErrorPhrase(rejection));
}

function oneLine(text: string, detail: string, language: Language): string {
  return detail && detailInline(language) ? `${text} ${detail}` : text;
}

// A kept error on one line, in the language of `t` (the language in force while a view draws):
// the sentence, and the core's message after it in English only. Where a view has room, it shows
// the sentence and `ErrorDetails` instead.
export function phraseLine(error: ErrorPhrase, t: Translator): string {
  return oneLine(errorSentence(error, t), error.detail, currentLanguage());
}

// A rejection on one line in the language in force, for texts made once (titles of notices,
// tooltips); the same rule for the detail.
export function errorLine(rejection: unknown, describe = describeError): string {
  const { text, detail } = describe(rejection);
  return oneLine(text, detail, currentLanguage());
}

// Cancelling is the user's own doing and is never shown as an error.
export function showErrorNotice(rejection: unknown, describe = describeError): void {
  if (kindOf(rejection) === 'cancelled') return;
  const { text, detail } = describe(rejection);
  pushNotice(detail ? { tone: 'error', text, detail } : { tone: 'error', text });
}

// An action's failure as a notice: what did not happen (`title`), then why in the user's words,
// and the core's message as the detail.
export function showFailureNotice(title: string, rejection: unknown, describe = describeError): void {
  if (kindOf(rejection) === 'cancelled') return;
  const { text, detail } = describe(rejection);
  pushNotice({ tone: 'error', text: title, reason: text, ...(detail ? { detail } : {}) });
}
