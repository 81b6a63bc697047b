// The account in the page: the store's view handling and browser sign-in against a fake core,
// the server address check, names and initials, the sign-in dialog, the Account section and the
// installation rows of About.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { linkConstants } from '../../linkConstants';
import { SignInDialog } from '../../src/account/SignInDialog';
import { formatTimeSeconds } from '../../src/i18n/format';
import { setPreference as setLanguage } from '../../src/i18n/locale';
import {
  accountStore,
  applyAccountView,
  cancelSignIn,
  changeServer,
  checkServerUrl,
  DEFAULT_SERVER,
  displayName,
  initialAccount,
  initials,
  isDefaultServer,
  loadAccount,
  onAccountChange,
  signOut,
  startSignIn,
} from '../../src/account/store';
import { currentNotices, dismissNotice } from '../../src/lib/notices';
import type { AccountView, LoginEvent } from '../../src/lib/types';
import type { LoginStep } from '../../src/account/store';
import { openSettings } from '../../src/lib/navigation';
import { pageState, resetPageState } from './pageState';
import { SettingsView } from '../../src/settings/SettingsView';
import { installHost, removeBridges, type FakeBridge, type FakeChannel } from './fakeBridge';
import { foldedTexts, shownText } from './shownText';

type User = NonNullable<AccountView['user']>;

const anna: User = { id: 'u-1', email: 'anna@example.com', name: 'Anna Petrova', nickname: 'anna' };

function view(change: Partial<AccountView> = {}): AccountView {
  return { signedIn: false, user: null, server: DEFAULT_SERVER, deviceId: 'dev-1', deviceName: 'Work PC', ...change };
}

const signedIn = view({ signedIn: true, user: anna });

// A core whose sign-in waits until the test ends it, with the channel it was given.
interface PendingLogin {
  channel: FakeChannel;
  resolve: (view: AccountView) => void;
  reject: (rejection: unknown) => void;
}

function coreWithLogin(): { bridge: FakeBridge; logins: PendingLogin[] } {
  const logins: PendingLogin[] = [];
  const bridge = installHost().answer(
    'account_login',
    (args) => new Promise((resolve, reject) => logins.push({ channel: args.onEvent as FakeChannel, resolve, reject })),
  );
  return { bridge, logins };
}

function commandsOf(bridge: FakeBridge): string[] {
  return bridge.calls.map((call) => call.command);
}

function emit(login: PendingLogin, event: LoginEvent) {
  act(() => login.channel.onmessage(event));
}

function noticeTexts(): string[] {
  return currentNotices().map((notice) => notice.text);
}

beforeEach(() => {
  Object.defineProperty(window, 'matchMedia', {
    configurable: true,
    value: () => ({ matches: false, addEventListener() {}, removeEventListener() {} }),
  });
  act(() => setLanguage('en'));
  accountStore.set(initialAccount());
  resetPageState();
});
afterEach(() => {
  cleanup();
  removeBridges();
  vi.useRealTimers();
  for (const notice of currentNotices()) dismissNotice(notice.id);
});

describe('server address check', () => {
  it('uses the core’s built-in service address as the default', () => {
    expect(DEFAULT_SERVER).toBe(linkConstants().PELLMORA_SERVICE_URL.replace(/\/+$/, ''));
  });

  const example = `This doesn't look like an address. Example: ${DEFAULT_SERVER}`;
  const checks: [string, object][] = [
    ['   ', { ok: true, url: '' }],
    ['  https://Files.Example.com/  ', { ok: true, url: 'https://files.example.com' }],
    ['https://example.com:8443', { ok: true, url: 'https://example.com:8443' }],
    ['http://localhost:8080', { ok: true, url: 'http://localhost:8080' }],
    ['http://127.0.0.1:5000/', { ok: true, url: 'http://127.0.0.1:5000' }],
    ['x'.repeat(2049), { ok: false, problem: 'The address is too long.' }],
    [`https://example.com/${'a'.repeat(2029)}`, { ok: false, problem: 'The address is too long.' }],
    ['example.com', { ok: false, problem: example }],
    ['http://example.com', { ok: false, problem: 'Unencrypted http:// is allowed only for localhost. Use https://.' }],
    [
      'http://localhost.example.com',
      { ok: false, problem: 'Unencrypted http:// is allowed only for localhost. Use https://.' },
    ],
    ['ftp://x', { ok: false, problem: 'The address must start with https://' }],
    ['https://anna@example.com', { ok: false, problem: 'Remove the user name and password from the address.' }],
    ['https://:secret@example.com', { ok: false, problem: 'Remove the user name and password from the address.' }],
    ['https://example.com/?', { ok: false, problem: 'Remove the part after “?” or “#” from the address.' }],
    ['https://example.com#', { ok: false, problem: 'Remove the part after “?” or “#” from the address.' }],
    ['https://example.com/?a=1', { ok: false, problem: 'Remove the part after “?” or “#” from the address.' }],
    ['https://example.com/api', { ok: false, problem: 'Only the server address is needed, without a path.' }],
  ];
  const label = (text: string) => (text.length > 80 ? `${text.slice(0, 24)}… (${text.length} characters)` : text);
  it.each(checks.map(([text, expected]) => [label(text), text, expected] as const))('%s', (_label, text, expected) => {
    expect(checkServerUrl(text)).toEqual(expected);
  });

  it.each([
    [DEFAULT_SERVER, true],
    [`${DEFAULT_SERVER}/`, true],
    [`${DEFAULT_SERVER}//`, true],
    ['https://example.com', false],
    ['', false],
  ])('%j is the default server: %s', (url, expected) => {
    expect(isDefaultServer(url)).toBe(expected);
  });
});

describe('names', () => {
  it.each<[User | null, string, string]>([
    [null, '', '?'],
    [{ ...anna, name: '', nickname: '' }, 'anna@example.com', 'AN'],
    [{ ...anna, name: '', nickname: '', email: 'anna.petrova@example.com' }, 'anna.petrova@example.com', 'AP'],
    [{ ...anna, name: 'Cher' }, 'Cher', 'CH'],
    [{ ...anna, name: 'Анна Петрова' }, 'Анна Петрова', 'АП'],
    [{ ...anna, name: '  ', nickname: ' mary_jane-o ' }, 'mary_jane-o', 'MJ'],
    [{ ...anna, name: '𝒜lice' }, '𝒜lice', '𝒜L'],
    [{ ...anna, name: '', nickname: '', email: '' }, '', '?'],
  ])('%j is shown as %j with initials %j', (user, name, letters) => {
    expect(displayName(user)).toBe(name);
    expect(initials(user)).toBe(letters);
  });
});

describe('account store', () => {
  it('tells the listeners of a new identity, or of any view when forced', () => {
    const seen: AccountView[] = [];
    const stop = onAccountChange((next) => seen.push(next));
    const steps: [AccountView, boolean, boolean, boolean][] = [
      // view, notify, force, heard
      [view(), true, false, true],
      [view({ deviceName: 'Renamed' }), true, false, false],
      [view({ deviceName: 'Renamed' }), true, true, true],
      [view({ server: 'https://example.com' }), true, false, true],
      [view(), false, false, false],
      [signedIn, true, false, true],
      [view({ signedIn: true, user: { ...anna, id: 'u-2' } }), true, false, true],
      [view({ signedIn: true, user: { ...anna, id: 'u-2', name: 'Other' } }), true, false, false],
    ];
    const heard = steps.map(([next, notify, force]) => {
      const before = seen.length;
      applyAccountView(next, notify, force);
      return seen.length > before;
    });
    stop();
    applyAccountView(view(), true, true);
    expect(heard).toEqual(steps.map((step) => step[3]));
    expect(seen.length).toBe(heard.filter(Boolean).length);
  });

  it('keeps a failed load as a line and clears it with the next view', async () => {
    const bridge = installHost().answer('account_state', () => {
      throw { kind: 'io', message: 'account.json: permission denied' };
    });
    await act(() => loadAccount());
    expect(accountStore.get()).toMatchObject({
      view: null,
      loadError: { phrase: { key: 'errors.kinds.io' }, detail: 'account.json: permission denied' },
    });
    bridge.answer('account_state', () => view());
    await act(() => loadAccount());
    expect(accountStore.get()).toMatchObject({ view: view(), loadError: null });
  });
});

describe('browser sign-in', () => {
  it('follows the steps, then stores the account, tells the listeners even of the same identity and greets', async () => {
    const { bridge, logins } = coreWithLogin();
    applyAccountView(signedIn, false);
    const heard = vi.fn();
    const stop = onAccountChange(heard);
    const result = startSignIn();
    expect(accountStore.get()).toMatchObject({
      login: { step: null, url: null, browserFailure: null },
      loginOutcome: null,
    });
    expect(await startSignIn()).toBe(false);
    expect(commandsOf(bridge)).toEqual(['account_login']);

    const [login] = logins;
    emit(login, { type: 'browserOpened', url: 'https://ternwick.test/desktop/authorize?state=1' });
    emit(login, { type: 'waiting' });
    expect(accountStore.get().login).toEqual({
      step: 'waiting',
      url: 'https://ternwick.test/desktop/authorize?state=1',
      browserFailure: null,
    });
    emit(login, { type: 'exchanging' });
    login.resolve(signedIn);
    expect(await result).toBe(true);
    stop();
    expect(accountStore.get()).toMatchObject({ view: signedIn, login: null, loginOutcome: null });
    expect(heard).toHaveBeenCalledWith(signedIn);
    expect(noticeTexts()).toEqual(['Signed in as Anna Petrova']);
    // An event the core sends after the end changes nothing.
    emit(login, { type: 'waiting' });
    expect(accountStore.get().login).toBeNull();
  });

  it.each<[string, unknown, boolean, object | null]>([
    ['cancelled after the user’s Cancel', { kind: 'cancelled', message: 'cancelled' }, true, null],
    ['cancelled in the browser', { kind: 'cancelled', message: 'access_denied' }, false, { kind: 'browserCancelled' }],
    [
      'timed out',
      { kind: 'timeout', message: 'no answer from the browser within 5 minutes' },
      false,
      { kind: 'timeout' },
    ],
    [
      'refused by the service',
      { kind: 'serviceUnavailable', message: 'HTTP 500' },
      false,
      { kind: 'failed', error: { phrase: { key: 'errors.kinds.serviceUnavailable' }, detail: 'HTTP 500' } },
    ],
    [
      'a plain rejection',
      'Command account_login not found',
      false,
      { kind: 'failed', error: { phrase: { key: 'errors.fallback' }, detail: 'Command account_login not found' } },
    ],
  ])('%s', async (_name, rejection, userCancels, outcome) => {
    const { bridge, logins } = coreWithLogin();
    const result = startSignIn();
    if (userCancels) cancelSignIn();
    logins[0].reject(rejection);
    expect(await result).toBe(false);
    expect(accountStore.get()).toMatchObject({ login: null, loginOutcome: outcome });
    expect(commandsOf(bridge)).toEqual(userCancels ? ['account_login', 'account_login_cancel'] : ['account_login']);
    expect(noticeTexts()).toEqual([]);
  });

  it('forgets the user’s Cancel once that sign-in ended, and cancels nothing without a sign-in', async () => {
    const { bridge, logins } = coreWithLogin();
    bridge.answer('account_login_cancel', () => {
      throw { kind: 'other', message: 'no sign-in is in progress' };
    });
    cancelSignIn();
    expect(commandsOf(bridge)).toEqual([]);
    const first = startSignIn();
    cancelSignIn();
    logins[0].reject({ kind: 'cancelled', message: 'cancelled' });
    await first;
    const second = startSignIn();
    logins[1].reject({ kind: 'cancelled', message: 'access_denied' });
    await second;
    expect(accountStore.get().loginOutcome).toEqual({ kind: 'browserCancelled' });
  });
});

describe('sign-out and server change', () => {
  it('reloads the account when sign-out fails and passes the failure on', async () => {
    const bridge = installHost()
      .answer('account_logout', () => {
        expect(accountStore.get().busy).toBe('logout');
        throw { kind: 'io', message: 'disk full' };
      })
      .answer('account_state', () => signedIn);
    await expect(signOut()).rejects.toMatchObject({ message: 'disk full' });
    expect(commandsOf(bridge)).toEqual(['account_logout', 'account_state']);
    expect(accountStore.get()).toMatchObject({ view: signedIn, busy: null });
  });

  it('tells the listeners of a sign-out even when the view looks the same; a server change only when it changed', async () => {
    installHost()
      .answer('account_logout', () => view())
      .answer('account_set_server', (args) => view({ server: String(args.url) || DEFAULT_SERVER }));
    applyAccountView(view(), false);
    const heard = vi.fn();
    const stop = onAccountChange(heard);
    await signOut();
    expect(heard).toHaveBeenCalledTimes(1);
    await changeServer('');
    expect(heard).toHaveBeenCalledTimes(1);
    await changeServer('http://127.0.0.1:4000');
    expect(heard).toHaveBeenCalledTimes(2);
    stop();
    expect(accountStore.get().busy).toBeNull();
  });
});

describe('sign-in dialog', () => {
  function stepStates() {
    const list = screen.getByRole('list', { name: 'Sign-in progress' });
    return within(list)
      .getAllByRole('listitem')
      .map((item) => [item.getAttribute('data-state'), item.querySelector('.login-step-mark')!.textContent]);
  }

  it.each<[LoginStep | null, string[][]]>([
    [
      null,
      [
        ['current', ''],
        ['pending', '2'],
        ['pending', '3'],
      ],
    ],
    [
      'browserOpened',
      [
        ['current', ''],
        ['pending', '2'],
        ['pending', '3'],
      ],
    ],
    [
      'waiting',
      [
        ['done', '— done'],
        ['current', ''],
        ['pending', '3'],
      ],
    ],
    [
      'exchanging',
      [
        ['done', '— done'],
        ['done', '— done'],
        ['current', ''],
      ],
    ],
  ])('at step %s marks the steps %j', (step, states) => {
    accountStore.set({ ...initialAccount(), login: { step, url: null, browserFailure: null } });
    render(<SignInDialog />);
    expect(stepStates()).toEqual(states);
  });

  // What the core says when the browser did not take the page (before "waiting") or when the
  // program started for it ended in failure (during the wait), and a reopen that worked.
  const notOpened = {
    kind: 'other',
    message: 'could not open the browser: /usr/bin/browser ended with exit status 1',
    cause: 'browserNotOpened',
  };
  const link = 'https://ternwick.test/desktop/authorize?state=1';
  it.each<[string, LoginEvent[], string[][], boolean]>([
    [
      'refused at once',
      [{ type: 'browserFailed', url: link, error: notOpened }, { type: 'waiting' }],
      [
        ['failed', '— failed'],
        ['current', ''],
        ['pending', '3'],
      ],
      true,
    ],
    [
      'failed after it took the page',
      [
        { type: 'browserOpened', url: link },
        { type: 'waiting' },
        { type: 'browserFailed', url: link, error: notOpened },
      ],
      [
        ['failed', '— failed'],
        ['current', ''],
        ['pending', '3'],
      ],
      true,
    ],
    [
      'opened by the page again',
      [
        { type: 'browserFailed', url: link, error: notOpened },
        { type: 'waiting' },
        { type: 'browserOpened', url: link },
      ],
      [
        ['done', '— done'],
        ['current', ''],
        ['pending', '3'],
      ],
      false,
    ],
  ])('a browser %s: the steps, the words in both languages and the link', async (_name, events, states, said) => {
    const { logins } = coreWithLogin();
    render(<SignInDialog />);
    void act(() => void startSignIn());
    await screen.findByRole('dialog', { name: 'Sign in to Pellmora' });
    for (const event of events) emit(logins[0], event);
    expect(stepStates()).toEqual(states);
    // The link to open by hand, whatever became of the browser.
    expect(screen.getByTitle(link).textContent).toBe(link);
    expect(screen.getByRole('button', { name: 'Copy' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Open the page again' }).hasAttribute('disabled')).toBe(false);
    const alert = screen.queryByRole('alert');
    if (!said) {
      expect(alert).toBeNull();
      expect(
        screen.getByText(
          'Sign in and confirm in the tab that opened; if two-factor protection is on, you will need a code.',
        ),
      ).toBeTruthy();
      return;
    }
    expect(alert!.textContent).toBe(
      'The browser did not open. Open the sign-in page by hand: copy the link below into a browser, or try opening the page again.' +
        notOpened.message,
    );
    // In Russian the core's English message waits behind "Details".
    act(() => setLanguage('ru'));
    expect(shownText(screen.getByRole('alert'))).toBe(
      'Браузер не открылся. Откройте страницу входа вручную: скопируйте ссылку ниже в браузер или попробуйте открыть страницу снова.' +
        'Подробности',
    );
    expect(foldedTexts(screen.getByRole('alert'))).toEqual([notOpened.message]);
    act(() => setLanguage('en'));
  });

  it('offers the link and the page again only while the browser has it, and Escape cancels except while finishing', async () => {
    const { bridge, logins } = coreWithLogin();
    render(<SignInDialog />);
    void act(() => void startSignIn());
    const dialog = await screen.findByRole('dialog', { name: 'Sign in to Pellmora' });
    expect(within(dialog).getByRole('button', { name: 'Open the page again' }).hasAttribute('disabled')).toBe(true);
    expect(within(dialog).queryByText("Browser didn't open? Copy the link and open it manually:")).toBeNull();

    emit(logins[0], { type: 'browserOpened', url: 'https://ternwick.test/a' });
    emit(logins[0], { type: 'waiting' });
    expect(within(dialog).getByTitle('https://ternwick.test/a')).toBeTruthy();
    expect(within(dialog).getByRole('button', { name: 'Open the page again' }).hasAttribute('disabled')).toBe(false);

    emit(logins[0], { type: 'exchanging' });
    expect(within(dialog).queryByTitle('https://ternwick.test/a')).toBeNull();
    expect(within(dialog).getByRole('button', { name: 'Cancel' }).hasAttribute('disabled')).toBe(true);
    expect(within(dialog).getByRole('button', { name: 'Open the page again' }).hasAttribute('disabled')).toBe(true);
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(commandsOf(bridge)).toEqual(['account_login']);
    expect(screen.getByRole('dialog')).toBeTruthy();
    await act(async () => logins[0].resolve(signedIn));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('Escape during the wait cancels and closes without an outcome', async () => {
    const { bridge, logins } = coreWithLogin();
    bridge.answer('account_login_cancel', () => {
      logins[0].reject({ kind: 'cancelled', message: 'cancelled' });
      return null;
    });
    render(<SignInDialog />);
    void act(() => void startSignIn());
    emit(logins[0], { type: 'waiting' });
    await act(async () => fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' }));
    expect(commandsOf(bridge)).toEqual(['account_login', 'account_login_cancel']);
    expect(accountStore.get()).toMatchObject({ login: null, loginOutcome: null });
  });

  it('shows a failed reopen only while the page it was for is current', async () => {
    const { bridge, logins } = coreWithLogin();
    bridge.answer('account_login_reopen', () => {
      throw { kind: 'other', message: 'could not open the browser: no opener' };
    });
    render(<SignInDialog />);
    void act(() => void startSignIn());
    emit(logins[0], { type: 'browserOpened', url: 'https://ternwick.test/a' });
    const first = new Date(2026, 0, 5, 9, 15, 2).getTime();
    const clock = vi.spyOn(Date, 'now').mockReturnValue(first);
    await act(async () => screen.getByRole('button', { name: 'Open the page again' }).click());
    expect(screen.getByRole('alert').textContent).toBe(
      `Could not open the sign-in page. The operation failed. Last attempt: ${formatTimeSeconds(first)}.` +
        'could not open the browser: no opener',
    );
    // The same failure again says so: the time moves on.
    const second = new Date(2026, 0, 5, 9, 15, 40).getTime();
    clock.mockReturnValue(second);
    await act(async () => screen.getByRole('button', { name: 'Open the page again' }).click());
    expect(screen.getByRole('alert').querySelector('.error-line')!.textContent).toBe(
      `Could not open the sign-in page. The operation failed. Last attempt: ${formatTimeSeconds(second)}.`,
    );
    clock.mockRestore();
    emit(logins[0], { type: 'browserOpened', url: 'https://ternwick.test/b' });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('says when the page opened again failed again, after the browser took it', async () => {
    const { bridge, logins } = coreWithLogin();
    bridge.answer('account_login_reopen', () => null);
    render(<SignInDialog />);
    void act(() => void startSignIn());
    const link = 'https://ternwick.test/a';
    emit(logins[0], { type: 'browserFailed', url: link, error: notOpened });
    emit(logins[0], { type: 'waiting' });
    const line = () => screen.getByRole('alert').querySelector('.error-line')!.textContent;
    const first = line();
    expect(first).not.toContain('Last attempt');
    const clock = vi.spyOn(Date, 'now');
    for (const at of [new Date(2026, 0, 5, 14, 3, 9).getTime(), new Date(2026, 0, 5, 14, 3, 31).getTime()]) {
      const time = formatTimeSeconds(at);
      clock.mockReturnValue(at);
      await act(async () => screen.getByRole('button', { name: 'Open the page again' }).click());
      // The system took the link, then the browser it started ended in failure.
      emit(logins[0], { type: 'browserOpened', url: link });
      emit(logins[0], { type: 'browserFailed', url: link, error: notOpened });
      expect(line()).toBe(`${first} Last attempt: ${time}.`);
    }
    act(() => setLanguage('ru'));
    expect(line()).toContain(`Последняя попытка: ${formatTimeSeconds(new Date(2026, 0, 5, 14, 3, 31).getTime())}.`);
    act(() => setLanguage('en'));
    clock.mockRestore();
  });

  it.each<[string, unknown, string, string, string | null]>([
    [
      'cancelled in the browser',
      { kind: 'cancelled', message: 'access_denied' },
      'Sign-in cancelled in the browser',
      'warn',
      null,
    ],
    ['timed out', { kind: 'timeout', message: 'timeout' }, 'The wait timed out', 'warn', null],
    ['failed', { kind: 'network', message: 'connection refused' }, 'Could not sign in', 'error', 'connection refused'],
  ])(
    'reports a sign-in that %s; Escape dismisses it and Try again starts over',
    async (_name, rejection, title, tone, detail) => {
      const { bridge, logins } = coreWithLogin();
      render(<SignInDialog />);
      await act(async () => {
        const result = startSignIn();
        logins[0].reject(rejection);
        await result;
      });
      const dialog = screen.getByRole('dialog', { name: title });
      expect(dialog.querySelector('.outcome-badge')!.getAttribute('data-tone')).toBe(tone);
      expect(dialog.querySelector('.mono-block')?.textContent ?? null).toBe(detail);
      await act(async () => within(dialog).getByRole('button', { name: 'Try again' }).click());
      expect(commandsOf(bridge)).toEqual(['account_login', 'account_login']);
      expect(screen.getByRole('dialog', { name: 'Sign in to Pellmora' })).toBeTruthy();
      await act(async () => logins[1].reject(rejection));
      fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
      expect(accountStore.get().loginOutcome).toBeNull();
    },
  );

  it.each([
    ['connection refused', 'network', undefined, 'No connection to Ternwick', 'Нет связи с сервисом Ternwick'],
    [
      'could not listen on 127.0.0.1: Address already in use',
      'other',
      'listenerFailed',
      'Pellmora could not open a local port for the browser to answer on.',
      'Pellmora не смог открыть на этом компьютере порт, на который браузер вернёт ответ.',
    ],
  ])(
    'draws a failed sign-in (%s) in the language in force, not the one it failed in',
    async (message, kind, cause, en, ru) => {
      const { logins } = coreWithLogin();
      render(<SignInDialog />);
      await act(async () => {
        const result = startSignIn();
        logins[0].reject({ kind, message, cause });
        await result;
      });
      const english = screen.getByRole('dialog', { name: 'Could not sign in' }).textContent;
      act(() => setLanguage('ru'));
      const dialog = screen.getByRole('dialog', { name: 'Не удалось войти' });
      expect(shownText(dialog)).toContain(ru);
      // The core's English message only behind "Details".
      expect(shownText(dialog)).not.toContain(message);
      expect(foldedTexts(dialog)).toEqual([message]);
      expect(english).toContain(en);
      expect(english).toContain(message);
      act(() => setLanguage('en'));
    },
  );
});

describe('Account section', () => {
  function openAccount() {
    act(() => openSettings('account'));
    return render(<SettingsView />);
  }

  it.each<[string, Partial<ReturnType<typeof initialAccount>>, string]>([
    ['not known yet', {}, 'Account'],
    ['signed out', { view: view() }, 'AccountSign in'],
    ['signing in', { view: view(), login: { step: 'waiting', url: null, browserFailure: null } }, 'AccountSigning in…'],
    ['signed in', { view: signedIn }, 'Account'],
  ])('navigation entry while %s reads %j', (_name, state, text) => {
    accountStore.set({ ...initialAccount(), ...state });
    openAccount();
    const nav = screen.getByRole('navigation', { name: 'Settings sections' });
    expect(within(nav).getByRole('button', { current: 'page' }).textContent).toBe(text);
  });

  it('shows the load failure, or waits', () => {
    openAccount();
    expect(screen.getByText('Loading…')).toBeTruthy();
    act(() =>
      accountStore.set({ ...initialAccount(), loadError: { phrase: { key: 'errors.kinds.io' }, detail: 'denied' } }),
    );
    expect(screen.getByRole('alert').textContent).toBe('Input/output error.denied');
    act(() => setLanguage('ru'));
    expect(shownText(screen.getByRole('alert'))).toBe('Ошибка ввода-вывода.Подробности');
    act(() => setLanguage('en'));
  });

  it('checks the server field after it was left and saves only a valid, different address', async () => {
    const bridge = installHost().answer('account_set_server', (args) =>
      view({ server: String(args.url) || DEFAULT_SERVER }),
    );
    accountStore.set({ ...initialAccount(), view: view() });
    openAccount();
    const field = screen.getByRole('textbox', { name: 'Ternwick server' });
    const save = () => screen.getByRole('button', { name: 'Save' });
    expect((field as HTMLInputElement).value).toBe(DEFAULT_SERVER);
    expect(field.getAttribute('spellcheck')).toBe('false');
    expect(save().hasAttribute('disabled')).toBe(true);
    expect(screen.queryByRole('button', { name: 'Use default' })).toBeNull();

    fireEvent.change(field, { target: { value: 'http://example.com' } });
    expect(screen.queryByText(/Unencrypted http/)).toBeNull();
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(screen.getByText('Unencrypted http:// is allowed only for localhost. Use https://.')).toBeTruthy();
    expect(save().hasAttribute('disabled')).toBe(true);
    fireEvent.change(field, { target: { value: 'https://example.com/api' } });
    fireEvent.blur(field);
    expect(screen.getByText('Only the server address is needed, without a path.')).toBeTruthy();

    fireEvent.change(field, { target: { value: ` ${DEFAULT_SERVER}/ ` } });
    expect(save().hasAttribute('disabled')).toBe(true);

    fireEvent.change(field, { target: { value: 'http://127.0.0.1:4000/' } });
    await act(async () => save().click());
    expect(bridge.calls.at(-1)).toEqual({ command: 'account_set_server', args: { url: 'http://127.0.0.1:4000' } });
    expect((field as HTMLInputElement).value).toBe('http://127.0.0.1:4000');
    expect(noticeTexts()).toEqual(['Server: http://127.0.0.1:4000']);

    await act(async () => screen.getByRole('button', { name: 'Use default' }).click());
    expect(bridge.calls.at(-1)).toEqual({ command: 'account_set_server', args: { url: '' } });
    expect(noticeTexts().at(-1)).toBe('Default server restored');
    expect(screen.queryByRole('button', { name: 'Use default' })).toBeNull();

    bridge.answer('account_set_server', () => {
      throw { kind: 'invalidName', message: 'invalid name: server URL' };
    });
    fireEvent.change(field, { target: { value: 'https://example.com' } });
    await act(async () => save().click());
    expect(screen.getByRole('alert').textContent).toContain('invalid name: server URL');
  });

  it('locks the server form during a sign-in', () => {
    accountStore.set({
      ...initialAccount(),
      view: view({ server: 'https://example.com' }),
      login: { step: null, url: null, browserFailure: null },
    });
    openAccount();
    expect(screen.getByRole('textbox', { name: 'Ternwick server' }).hasAttribute('disabled')).toBe(true);
    expect(screen.getByRole('button', { name: 'Use default' }).hasAttribute('disabled')).toBe(true);
    const signIn = screen.getByRole('button', { name: 'Signing in through the browser…' });
    expect(signIn.hasAttribute('disabled')).toBe(true);
  });

  it('opens the Sync section from the account card', () => {
    installHost().answer('sync_devices', () => []);
    accountStore.set({ ...initialAccount(), view: signedIn });
    openAccount();
    fireEvent.click(
      within(screen.getByText('AP').closest('.account-card') as HTMLElement).getByRole('button', { name: 'Sync' }),
    );
    expect(pageState().settingsSection).toBe('sync');
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Sync');
  });

  it('shows the account, and signs out after confirmation with both buttons held while it runs', async () => {
    let finish: (next: AccountView) => void = () => {};
    const bridge = installHost().answer(
      'account_logout',
      () => new Promise<AccountView>((resolve) => (finish = resolve)),
    );
    accountStore.set({ ...initialAccount(), view: signedIn });
    openAccount();
    expect(screen.getByText('AP')).toBeTruthy();
    expect(screen.getByText('Anna Petrova')).toBeTruthy();
    expect(screen.getByRole('img', { name: 'Signed in' })).toBeTruthy();
    expect(screen.getByText('anna@example.com')).toBeTruthy();
    expect(screen.getByText('Work PC')).toBeTruthy();
    expect(screen.getByText('Sign out first to change the server.')).toBeTruthy();
    expect(screen.queryByRole('textbox', { name: 'Ternwick server' })).toBeNull();

    await act(async () => screen.getByRole('button', { name: 'Sign out' }).click());
    const dialog = screen.getByRole('alertdialog', { name: 'Sign out?' });
    await act(async () => within(dialog).getByRole('button', { name: 'Sign out' }).click());
    expect(within(dialog).getByRole('button', { name: 'Cancel' }).hasAttribute('disabled')).toBe(true);
    expect(within(dialog).getByRole('button', { name: 'Sign out' }).hasAttribute('disabled')).toBe(true);
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(screen.getByRole('alertdialog')).toBeTruthy();
    await act(async () => finish(view()));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(noticeTexts()).toEqual(['You signed out. Local data is kept.']);
    expect(screen.getByRole('button', { name: 'Sign in with browser' })).toBeTruthy();
    expect(commandsOf(bridge)).toEqual(['account_logout']);
  });

  it('keeps a failed sign-out in the dialog', async () => {
    installHost()
      .answer('account_logout', () => {
        throw { kind: 'io', message: 'disk full' };
      })
      .answer('account_state', () => signedIn);
    accountStore.set({ ...initialAccount(), view: signedIn });
    openAccount();
    await act(async () => screen.getByRole('button', { name: 'Sign out' }).click());
    const dialog = screen.getByRole('alertdialog');
    await act(async () => within(dialog).getByRole('button', { name: 'Sign out' }).click());
    expect(within(dialog).getByRole('alert').textContent).toContain('disk full');
    expect(noticeTexts()).toEqual([]);
  });
});

describe('About section', () => {
  it('reloads the account in the host and copies the installation rows', async () => {
    let copied = '';
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: (text: string) => ((copied = text), Promise.resolve()) },
    });
    const bridge = installHost().answer('account_state', () => signedIn);
    act(() => openSettings('about'));
    render(<SettingsView />);
    await act(async () => {});
    expect(commandsOf(bridge)).toContain('account_state');
    await act(async () => screen.getByRole('button', { name: 'Copy for support' }).click());
    expect(copied.split('\n').slice(-3)).toEqual([
      `Server: ${DEFAULT_SERVER}`,
      'Device name: Work PC',
      'Device ID: dev-1',
    ]);
  });
});
