// The notice queue in which failures and confirmations appear: at most the last four, each
// removed when its display time is over.
import { createStore, useStore } from './store';

export type NoticeTone = 'info' | 'success' | 'warn' | 'error';

export interface NoticeAction {
  label: string;
  run: () => void;
}

export interface Notice {
  id: number;
  tone: NoticeTone;
  text: string;
  // Why, in the user's language, under a text that says what did not happen.
  reason?: string;
  // The core's own (English) message.
  detail?: string;
  actions?: NoticeAction[];
}

export interface NewNotice extends Omit<Notice, 'id'> {
  // Overrides the display time the tone gives.
  ttlMs?: number;
}

export const MAX_NOTICES = 4;
const TONE_MS: Record<NoticeTone, number> = { info: 4000, success: 4000, warn: 6000, error: 8000 };
// A notice the user can act on stays long enough to be acted on.
const WITH_ACTIONS_MS = 10000;

export function noticeDisplayMs(notice: NewNotice): number {
  if (notice.ttlMs !== undefined) return notice.ttlMs;
  const toneMs = TONE_MS[notice.tone];
  return notice.actions && notice.actions.length > 0 ? Math.max(WITH_ACTIONS_MS, toneMs) : toneMs;
}

const notices = createStore<readonly Notice[]>([]);
let lastId = 0;

export function pushNotice(notice: NewNotice): number {
  const id = ++lastId;
  const { ttlMs: _ttl, ...shown } = notice;
  notices.set((list) => [...list, { ...shown, id }].slice(-MAX_NOTICES));
  setTimeout(() => dismissNotice(id), noticeDisplayMs(notice));
  return id;
}

// Removing a notice that already left (by the cap or by the user) does nothing.
export function dismissNotice(id: number): void {
  notices.set((list) => (list.some((notice) => notice.id === id) ? list.filter((notice) => notice.id !== id) : list));
}

export function currentNotices(): readonly Notice[] {
  return notices.get();
}

export function useNotices(): readonly Notice[] {
  return useStore(notices, (list) => list);
}
