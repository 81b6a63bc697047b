// What the sync views say about a status, a password and a typed recovery phrase: the short
// summary beside the account, the password estimate under every new-password field, the words of
// a pasted phrase and the share of a run that is done.
import { translate } from '../i18n/lookup';
import { relativeTime } from '../lib/relativeTime';
import type { SyncProgress } from './store';
import type { SyncItem, SyncStatus } from '../lib/types';

export interface AttentionCounts {
  conflict: number;
  ask: number;
  missingLocal: number;
}

export function attentionCounts(items: readonly SyncItem[]): AttentionCounts {
  const counts: AttentionCounts = { conflict: 0, ask: 0, missingLocal: 0 };
  for (const item of items) {
    if (item.status === 'conflict' || item.status === 'ask' || item.status === 'missingLocal') counts[item.status] += 1;
  }
  return counts;
}

export function attentionTotal(counts: AttentionCounts): number {
  return counts.conflict + counts.ask + counts.missingLocal;
}

export type SummaryTone = 'ok' | 'busy' | 'warn' | 'error' | 'muted';

export interface SyncSummary {
  text: string;
  tone: SummaryTone;
}

export function syncSummary(view: SyncStatus | null, now: number): SyncSummary {
  const title = (status: SyncStatus['status']) => translate(`sync.status.${status}.title`);
  if (view === null) return { text: title('syncing'), tone: 'muted' };
  switch (view.status) {
    case 'signedOut':
    case 'noVault':
      return { text: title('noVault'), tone: 'muted' };
    case 'locked':
      return { text: title('locked'), tone: 'warn' };
    case 'syncing':
      return { text: title('syncing'), tone: 'busy' };
    case 'offline':
      return { text: title('offline'), tone: 'warn' };
    case 'error':
      return { text: title('error'), tone: 'error' };
    case 'idle': {
      const waiting = attentionTotal(attentionCounts(view.items));
      if (waiting > 0) return { text: translate('shell.account.waiting', { count: waiting }), tone: 'warn' };
      return { text: translate('shell.account.synced', { when: relativeTime(view.lastSyncAt, now) }), tone: 'ok' };
    }
  }
}

// ---- Password estimate --------------------------------------------------------------------

export interface PasswordEstimate {
  score: 0 | 1 | 2 | 3 | 4;
  label: string;
  hints: string[];
}

export const MIN_PASSWORD_LENGTH = 10;

// Very common passwords and keyboard words; a password that holds one is guessed first.
const COMMON = [
  'password',
  'qwerty',
  '123456',
  '12345678',
  '111111',
  'abc123',
  'iloveyou',
  'admin',
  'welcome',
  'letmein',
  'monkey',
  'dragon',
  '654321',
  'пароль',
  'йцукен',
];

const SEQUENCES = [
  'abcdefghijklmnopqrstuvwxyz',
  '0123456789',
  'qwertyuiop',
  'asdfghjkl',
  'zxcvbnm',
  'йцукенгшщзхъ',
  'фывапролджэ',
];

function hasSequence(lower: string): boolean {
  for (const sequence of SEQUENCES) {
    for (const line of [sequence, [...sequence].reverse().join('')]) {
      for (let i = 0; i + 4 <= line.length; i++) if (lower.includes(line.slice(i, i + 4))) return true;
    }
  }
  return false;
}

const LABELS = ['veryWeak', 'weak', 'fair', 'strong', 'veryStrong'] as const;

export function estimatePassword(password: string): PasswordEstimate {
  const lengthHint = translate('sync.strength.minLength', { count: MIN_PASSWORD_LENGTH });
  if (password === '') return { score: 0, label: '', hints: [lengthHint] };

  let pool = 0;
  if (/[a-z]/.test(password)) pool += 26;
  if (/[A-Z]/.test(password)) pool += 26;
  if (/[0-9]/.test(password)) pool += 10;
  if (/[^\p{L}0-9]/u.test(password)) pool += 33;
  if (/[^ -~]/.test(password) && /\p{L}/u.test(password)) pool += 66;

  const chars = Array.from(password);
  const length = chars.length;
  const lower = password.toLowerCase();
  let bits = length * Math.log2(Math.max(pool, 2));
  const hints: string[] = [];

  if (length < MIN_PASSWORD_LENGTH) hints.push(lengthHint);
  if (COMMON.some((word) => lower.includes(word))) {
    bits = Math.min(bits, 20);
    hints.push(translate('sync.strength.common'));
  }
  if (/(.)\1\1/su.test(password) || hasSequence(lower)) {
    bits *= 0.7;
    hints.push(translate('sync.strength.patterns'));
  }
  if (new Set(Array.from(lower)).size < length / 2) bits *= 0.8;
  if (pool <= 36 && length < 16) hints.push(translate('sync.strength.variety'));

  let score: PasswordEstimate['score'] = bits < 25 ? 0 : bits < 35 ? 1 : bits < 45 ? 2 : bits < 60 ? 3 : 4;
  if (length < MIN_PASSWORD_LENGTH && score > 2) score = 2;
  return { score, label: translate(`sync.strength.${LABELS[score]}`), hints };
}

export function isPasswordAcceptable(password: string): boolean {
  return estimatePassword(password).score >= 3;
}

// ---- Recovery phrase ----------------------------------------------------------------------

export const PHRASE_WORDS = 24;

// A phrase as the user pasted it, numbered list or not, reduced to its lower-case words.
export function normalisePhrase(text: string): string {
  return text
    .toLowerCase()
    .replace(/(^|\s)\d+[.)]/g, '$1 ')
    .replace(/[^a-z]+/g, ' ')
    .trim();
}

export function phraseWords(text: string): string[] {
  const normal = normalisePhrase(text);
  return normal === '' ? [] : normal.split(' ');
}

// ---- Run progress -------------------------------------------------------------------------

const STAGES: readonly SyncProgress['stage'][] = ['pull', 'apply', 'push'];

// The whole run's share done, or null while the bar can only show that something runs.
export function progressPercent(progress: SyncProgress | null): number | null {
  if (progress === null || !(progress.total > 0)) return null;
  const index = STAGES.indexOf(progress.stage);
  return Math.round(((index + Math.min(1, progress.done / progress.total)) / 3) * 100);
}
