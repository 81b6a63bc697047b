// The account in the real program against the fake service on 127.0.0.1, with a scripted browser
// and the device's own keyring: choosing the server, the browser sign-in, the account in the
// Account and About sections, a restart, signing out, and the sign-in's and sign-out's faults.
import { existsSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { By, Key, type WebDriver, type WebElement } from 'selenium-webdriver';
import { beforeAll, describe, expect, it } from 'vitest';

import type { AccountState } from '../../src/account/store';
import { inPage, inSession, inTempHome, keyringItems, useServiceDesktop, waitFor } from '../support/webkit';

const temp = inTempHome('pellmora-account-');
const { home } = temp;
const accountFile = join(home, 'data', 'net.ternwick.pellmora', 'account.json');
const busFile = join(home, 'bus-address');
const desktop = useServiceDesktop(temp, busFile, resolve(__dirname, '../../../scripts/fake-browser'));
const service = () => desktop.service().process;
let serviceUrl: string;
const control = (path: string, body: unknown) => desktop.service().control(path, body);

beforeAll(() => {
  serviceUrl = desktop.service().url;
});

function storedAccount(): Record<string, unknown> | null {
  return existsSync(accountFile) ? (JSON.parse(readFileSync(accountFile, 'utf8')) as Record<string, unknown>) : null;
}

const withSession = (body: (session: WebDriver) => Promise<void>) => inSession(desktop.driver(), body);

const account = (session: WebDriver) =>
  session.executeScript<AccountState>('return window.__PEL_TEST__.account.get();');
const notices = (session: WebDriver) =>
  session.executeScript<string[]>('return window.__PEL_TEST__.notices().map((notice) => notice.text);');

async function click(session: WebDriver, xpath: string): Promise<void> {
  const element = await waitFor(xpath, async () => {
    const found = (await session.findElements(By.xpath(xpath)))[0];
    return found && (await found.isEnabled()) && found;
  });
  await element.click();
}

// Erased key by key and typed anew: a driver's clear() does not reach the page's own copy of
// the text.
async function retype(field: WebElement, text: string): Promise<void> {
  const old = (await field.getAttribute('value')) ?? '';
  await field.sendKeys(Key.END, ...Array.from(old, () => Key.BACK_SPACE), text);
}

const button = (text: string) => `//button[normalize-space(.)=${JSON.stringify(text)}]`;

async function openSection(session: WebDriver, section: 'account' | 'about'): Promise<void> {
  await session.executeScript(`window.__PEL_TEST__.workspace.openSettings('${section}');`);
}

// Records every sign-in step the page goes through.
async function recordSteps(session: WebDriver): Promise<void> {
  await session.executeScript(`
    window.__steps = [];
    window.__PEL_TEST__.account.subscribe(() => {
      const step = window.__PEL_TEST__.account.get().login?.step;
      if (step && window.__steps.at(-1) !== step) window.__steps.push(step);
    });`);
}

async function signIn(session: WebDriver): Promise<void> {
  await openSection(session, 'account');
  await click(session, button('Sign in with browser'));
}

async function dialogTitle(session: WebDriver): Promise<string> {
  return waitFor('the sign-in outcome', async () => {
    const state = await account(session);
    if (state.loginOutcome === null) return false;
    const title = (await session.findElements(By.css('[role="dialog"] .dialog-title')))[0];
    return title && (await title.getText());
  });
}

describe('the account in the real program', () => {
  it('chooses the server, signs in through the browser, keeps the session over a restart and signs out', async () => {
    await withSession(async (session) => {
      await openSection(session, 'account');
      const field = await waitFor(
        'the server field',
        async () => (await session.findElements(By.id('account-server')))[0],
      );
      await retype(field, 'http://example.com');
      await field.sendKeys(Key.ENTER);
      await waitFor(
        'the http problem',
        async () =>
          (
            await session.findElements(
              By.xpath('//*[.="Unencrypted http:// is allowed only for localhost. Use https://."]'),
            )
          ).length > 0,
      );
      expect(await (await session.findElement(By.xpath(button('Save')))).isEnabled()).toBe(false);

      await retype(field, serviceUrl);
      await click(session, button('Save'));
      await waitFor('the server in account.json', async () => storedAccount()?.server === serviceUrl);

      await recordSteps(session);
      await signIn(session);
      await waitFor('the signed-in account', async () => (await account(session)).view?.signedIn);
      expect(await session.executeScript('return window.__steps;')).toEqual(['browserOpened', 'waiting', 'exchanging']);
      expect(await notices(session)).toContain('Signed in as Ada');
      const card = await waitFor(
        'the account card',
        async () => (await session.findElements(By.css('[data-card="account"]')))[0],
      );
      const view = (await account(session)).view!;
      const cardText = await session.executeScript<string>('return arguments[0].textContent;', card);
      for (const shown of ['Ada', 'ada@example.com', serviceUrl, view.deviceName]) expect(cardText).toContain(shown);

      await openSection(session, 'about');
      await waitFor('the installation rows', async () => {
        const rows = await session.findElements(By.css('.installation-row dd'));
        return (
          rows.length === 3 &&
          (await session.executeScript('return arguments[0].textContent;', rows[2])) === view.deviceId
        );
      });
      await click(session, button('Copy for support'));
      const copied = await inPage<string>(session, "return window.__PELLMORA__.invoke('test_get_clipboard', {});");
      expect(copied.split('\n').slice(-3)).toEqual([
        `Server: ${serviceUrl}`,
        `Device name: ${view.deviceName}`,
        `Device ID: ${view.deviceId}`,
      ]);
    });
    expect(keyringItems(busFile)).toHaveLength(1);

    await withSession(async (session) => {
      await waitFor('the account after a restart', async () => (await account(session)).view?.signedIn);
      // The account card leads to the Sync section, whose status comes from the core.
      await openSection(session, 'account');
      await click(session, `//*[@data-card="account"]${button('Sync')}`);
      await waitFor('a signed-in sync status', async () => {
        const status = await session.executeScript<string | undefined>(
          'return window.__PEL_TEST__.sync.get().view?.status;',
        );
        return status !== undefined && status !== 'signedOut';
      });
      expect(await session.executeScript('return document.querySelector(".settings-column h2").textContent;')).toBe(
        'Sync',
      );
      expect((await account(session)).view).toMatchObject({ user: { name: 'Ada' }, server: serviceUrl });
      await openSection(session, 'account');
      await click(session, button('Sign out'));
      await click(session, `//*[@role="alertdialog"]${button('Sign out')}`);
      await waitFor('the signed-out account', async () => (await account(session)).view?.signedIn === false);
      expect(await notices(session)).toContain('You signed out. Local data is kept.');
      // The sync status follows the account change without a reload.
      await session.executeScript(`window.__PEL_TEST__.workspace.openSettings('sync');`);
      await waitFor('the signed-out sync banner', async () => {
        const title = (await session.findElements(By.id('sync-banner-title')))[0];
        return title && (await title.getText()) === 'You are not signed in';
      });
      expect(await session.executeScript('return window.__PEL_TEST__.sync.get().view.status;')).toBe('signedOut');
    });
    expect(storedAccount()).toMatchObject({ server: serviceUrl, user: null });
    expect(keyringItems(busFile)).toEqual([]);
  });

  it('reports a refusal in the browser and a failed exchange, then signs in again, and signs out without the service', async () => {
    await withSession(async (session) => {
      // Signed out, and never at the built-in service: the scripted browser fetches whatever page
      // it is given.
      await inPage(
        session,
        `const { api, account } = window.__PEL_TEST__;
         await api.accountApi.logout();
         await api.accountApi.setServer(args[0]);
         await account.load();`,
        serviceUrl,
      );
      expect(storedAccount()).toMatchObject({ server: serviceUrl });
      await control('authorize', { error: 'access_denied' });
      await signIn(session);
      expect(await dialogTitle(session)).toBe('Sign-in cancelled in the browser');
      await click(session, button('Close'));
      await control('authorize', {});

      await control('script', {
        method: 'POST',
        path: '/api/auth/desktop/token',
        response: { status: 500, body: 'down' },
      });
      await click(session, button('Sign in with browser'));
      expect(await dialogTitle(session)).toBe('Could not sign in');
      const outcome = (await account(session)).loginOutcome;
      expect(outcome).toMatchObject({ kind: 'failed', error: { detail: expect.stringMatching(/\S/) } });
      const detail = await session.findElement(By.css('[role="dialog"] .mono-block')).getText();
      expect(detail).toBe((outcome as { error: { detail: string } }).error.detail);
      await click(session, button('Try again'));
      await waitFor('the signed-in account', async () => (await account(session)).view?.signedIn);

      service().kill('SIGKILL');
      await click(session, button('Sign out'));
      await click(session, `//*[@role="alertdialog"]${button('Sign out')}`);
      await waitFor('the signed-out account', async () => (await account(session)).view?.signedIn === false);
    });
  });
});
