// The core's causes in words: the sync activity log's entries and the config files that could not
// be read, each kept by the core as a code and values and said here in the language of `t`, so an
// entry reads in the language in force whenever it is shown. The core's English stays the detail.
import { lookupTable, type Translator } from '../i18n/lookup';
import { currentLanguage } from '../i18n/locale';
import { errorPhrase, errorSentence } from './errors';
import { shownPath } from './homeFolder';
import type { SyncLogEntry, UnreadConfigCause } from './types';

function known(key: string): boolean {
  return lookupTable(currentLanguage()).has(key);
}

// Values that name a file are shown as the user writes them (~/…).
function shownValues(values: Record<string, string> | undefined): Record<string, string> {
  const shown: Record<string, string> = {};
  for (const [name, value] of Object.entries(values ?? {})) {
    if (typeof value !== 'string') continue;
    shown[name] = name === 'path' || name === 'file' ? shownPath(value) : value;
  }
  return shown;
}

// Why a version waits: one clause a kind of reason, each naming its lines or files.
function heldReasons(values: Record<string, string>, t: Translator): string {
  return (['runs', 'includes', 'unread', 'refuses'] as const)
    .filter((part) => values[part])
    .map((part) => t(`logs.held.${part}`, { names: values[part] }))
    .join('; ');
}

// An entry's sentence: its cause's words when the page knows the cause, else the stored text
// (an old entry, or a cause newer than this page).
export function syncLogSentence(entry: SyncLogEntry, t: Translator): string {
  const cause = entry.cause;
  if (typeof cause !== 'string' || !known(`logs.causes.${cause}`)) return entry.message;
  const values: Record<string, string> = shownValues(entry.values);
  if (cause === 'heldForDecision') values.reasons = heldReasons(values, t);
  if (entry.error !== undefined) values.error = errorSentence(errorPhrase(entry.error), t);
  return t(`logs.causes.${cause}`, values);
}

// The core's own English of an entry that says why in the page's words: its failure's message.
export function syncLogDetail(entry: SyncLogEntry): string | undefined {
  return entry.cause !== undefined && entry.error !== undefined ? String(entry.error.message) : undefined;
}

// One unread config file: its name and why, or "…" for the files past the list's length.
export function unreadConfigLine(unread: UnreadConfigCause, t: Translator): string | undefined {
  if (unread.cause === 'more') return t('sync.conflict.unread.more');
  const key = `sync.conflict.unread.${unread.cause}`;
  if (!known(key)) return undefined;
  const values = shownValues(unread.values);
  if (unread.cause === 'readFailed') {
    const kind = `errors.kinds.${values.kind ?? ''}`;
    values.reason = known(kind) ? t(kind) : t('errors.fallback');
  }
  return t('sync.conflict.unread.file', { file: shownPath(unread.file), reason: t(key, values) });
}
