// The Ternwick account as the page knows it: the core's account view, the browser sign-in in
// progress and its outcome, and the one sign-out or server change running. The core owns the
// sign-in and the tokens; this store only follows what it reports.
import { translate } from '../i18n/lookup';
import { accountApi } from '../lib/api';
import { errorPhrase, isErrorRecord, type ErrorPhrase } from '../lib/errors';
import { links } from '../lib/links';
import { pushNotice } from '../lib/notices';
import { createStore, useStore } from '../lib/store';
import type { AccountView, LoginEvent } from '../lib/types';

// The steps of a sign-in, in their order; a browser that did not open is no step of its own but
// the first step's failure, after which the sign-in waits for the page opened by hand.
export type LoginStep = Exclude<LoginEvent['type'], 'browserFailed'>;
export const LOGIN_STEPS: readonly LoginStep[] = ['browserOpened', 'waiting', 'exchanging'];

// The sign-in in progress: the step it reached, the sign-in page's link once known, and why the
// browser did not open it, while that stands.
export interface LoginProgress {
  step: LoginStep | null;
  url: string | null;
  browserFailure: ErrorPhrase | null;
  // When the browser last failed to open the page the user asked for again ("Open the page
  // again"), so that a failure repeated shows as a new one.
  failedAgainAt?: number;
}

export type LoginOutcome = { kind: 'browserCancelled' } | { kind: 'timeout' } | { kind: 'failed'; error: ErrorPhrase };

export interface AccountState {
  view: AccountView | null;
  loadError: ErrorPhrase | null;
  login: LoginProgress | null;
  loginOutcome: LoginOutcome | null;
  busy: 'logout' | 'server' | null;
}

export function initialAccount(): AccountState {
  return { view: null, loadError: null, login: null, loginOutcome: null, busy: null };
}

export const accountStore = createStore<AccountState>(initialAccount());

export function useAccount<S>(select: (state: AccountState) => S): S {
  return useStore(accountStore, select);
}

function update(change: Partial<AccountState>): void {
  accountStore.set((state) => ({ ...state, ...change }));
}

// Set by the user's own Cancel, so that the core's "cancelled" answer is not reported as a
// cancel on the service's page.
let userCancelled = false;
// Set once the user asked to open the page again, for the rest of the sign-in.
let reopenAsked = false;

type AccountListener = (view: AccountView) => void;
const listeners = new Set<AccountListener>();

// Views whose data belong to one account start over through these when the account changes.
export function onAccountChange(listener: AccountListener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function applyAccountView(view: AccountView, notify: boolean, force = false): void {
  const previous = accountStore.get().view;
  update({ view, loadError: null });
  const changed =
    previous === null ||
    previous.signedIn !== view.signedIn ||
    previous.user?.id !== view.user?.id ||
    previous.server !== view.server;
  if (notify && (changed || force)) for (const listener of [...listeners]) listener(view);
}

export async function loadAccount(): Promise<void> {
  try {
    applyAccountView(await accountApi.state(), true);
  } catch (rejection) {
    update({ loadError: errorPhrase(rejection) });
  }
}

export function displayName(user: AccountView['user']): string {
  if (!user) return '';
  return user.name.trim() || user.nickname.trim() || user.email;
}

export function initials(user: AccountView['user']): string {
  const name = displayName(user);
  if (name === '') return '?';
  const parts = name
    .replace(/@.*$/s, '')
    .split(/[\s._-]+/u)
    .filter((part) => part !== '');
  // Whole characters, not UTF-16 halves.
  const chars = parts.map((part) => Array.from(part));
  const result =
    chars.length >= 2 ? chars[0][0] + chars[1][0] : chars.length === 1 ? chars[0].slice(0, 2).join('') : '';
  return result.toUpperCase();
}

function rejectionKind(rejection: unknown): unknown {
  return isErrorRecord(rejection) ? rejection.kind : undefined;
}

// The later of two steps: a page opened again during the wait takes the sign-in no step back.
function laterStep(current: LoginStep | null, next: LoginStep): LoginStep {
  return current !== null && LOGIN_STEPS.indexOf(current) > LOGIN_STEPS.indexOf(next) ? current : next;
}

// `againAt` is the time of an event that follows the user's asking to open the page again.
export function followLogin(login: LoginProgress, event: LoginEvent, againAt: number | null = null): LoginProgress {
  switch (event.type) {
    case 'browserFailed': {
      const failed = { ...login, url: event.url, browserFailure: errorPhrase(event.error) };
      return againAt === null ? failed : { ...failed, failedAgainAt: againAt };
    }
    case 'browserOpened':
      return { step: laterStep(login.step, event.type), url: event.url, browserFailure: null };
    default:
      return { ...login, step: laterStep(login.step, event.type) };
  }
}

export async function startSignIn(): Promise<boolean> {
  if (accountStore.get().login !== null) return false;
  userCancelled = false;
  reopenAsked = false;
  update({ login: { step: null, url: null, browserFailure: null }, loginOutcome: null });
  try {
    const view = await accountApi.login((event) => {
      const login = accountStore.get().login;
      if (login !== null) update({ login: followLogin(login, event, reopenAsked ? Date.now() : null) });
    });
    update({ login: null });
    applyAccountView(view, true, true);
    pushNotice({ tone: 'success', text: translate('account.loginDialog.success', { name: displayName(view.user) }) });
    return true;
  } catch (rejection) {
    const kind = rejectionKind(rejection);
    let loginOutcome: LoginOutcome | null;
    if (kind === 'cancelled') loginOutcome = userCancelled ? null : { kind: 'browserCancelled' };
    else if (kind === 'timeout') loginOutcome = { kind: 'timeout' };
    else loginOutcome = { kind: 'failed', error: errorPhrase(rejection) };
    update({ login: null, loginOutcome });
    return false;
  } finally {
    userCancelled = false;
  }
}

export function cancelSignIn(): void {
  if (accountStore.get().login === null) return;
  userCancelled = true;
  accountApi.loginCancel().catch(() => {});
}

// A page the system refuses at once fails the call; one whose browser fails later is told as a
// "browserFailed" event of the sign-in.
export function reopenSignIn(): Promise<null> {
  reopenAsked = true;
  return accountApi.loginReopen();
}

export function dismissSignInOutcome(): void {
  update({ loginOutcome: null });
}

export async function signOut(): Promise<void> {
  update({ busy: 'logout' });
  try {
    applyAccountView(await accountApi.logout(), true, true);
  } catch (rejection) {
    await loadAccount();
    throw rejection;
  } finally {
    update({ busy: null });
  }
}

export async function changeServer(url: string): Promise<void> {
  update({ busy: 'server' });
  try {
    applyAccountView(await accountApi.setServer(url), true);
  } finally {
    update({ busy: null });
  }
}

// The core's built-in service address, without a trailing "/".
export const DEFAULT_SERVER = links.projectSite.replace(/\/+$/, '');

export type ServerCheck = { ok: true; url: string } | { ok: false; problem: string };

const MAX_SERVER_LENGTH = 2048;

export function checkServerUrl(text: string): ServerCheck {
  const trimmed = text.trim();
  const problem = (key: string) => ({ ok: false as const, problem: translate(`account.server.${key}`) });
  if (trimmed === '') return { ok: true, url: '' };
  if (trimmed.length > MAX_SERVER_LENGTH) return problem('tooLong');
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return { ok: false, problem: translate('account.server.notUrl') + DEFAULT_SERVER };
  }
  if (url.protocol === 'http:' && url.hostname !== 'localhost' && url.hostname !== '127.0.0.1') {
    return problem('httpLocalOnly');
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') return problem('httpsOnly');
  if (url.hostname === '') return problem('noHost');
  if (url.username !== '' || url.password !== '') return problem('credentials');
  if (url.search !== '' || url.hash !== '' || trimmed.includes('?') || trimmed.includes('#')) return problem('query');
  if (url.pathname !== '/') return problem('path');
  return { ok: true, url: url.origin };
}

export function isDefaultServer(url: string): boolean {
  return url.replace(/\/+$/, '') === DEFAULT_SERVER;
}
