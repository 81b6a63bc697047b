// The account on the demo preview in Chromium: choosing a server, the browser sign-in through the
// demo's scripted steps, the account card and About's installation rows, and signing out.
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';

import { artifactPath, openDemoPage, useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

async function openAccount(): Promise<Page> {
  const page = await openDemoPage(browser(), url, { locale: 'en-US' });
  await page.evaluate(() => window.__PEL_TEST__.workspace.openSettings('account'));
  await page.getByRole('button', { name: 'Sign in with browser' }).waitFor();
  return page;
}

function noticeTexts(page: Page): Promise<string[]> {
  return page.evaluate(() => window.__PEL_TEST__.notices().map((notice) => notice.text));
}

// By its markup: while the sign-in dialog is open the page under it is hidden from the
// accessibility tree.
function navEntry(page: Page) {
  return page.locator('nav[aria-label="Settings sections"] [aria-current="page"]');
}

describe('account', () => {
  it('takes a local server, refuses plain http elsewhere, and restores the default', async () => {
    const page = await openAccount();
    const field = page.getByRole('textbox', { name: 'Ternwick server' });
    const save = page.getByRole('button', { name: 'Save' });
    await field.fill('http://example.com');
    await field.blur();
    await page.getByText('Unencrypted http:// is allowed only for localhost. Use https://.').waitFor();
    expect(await save.isDisabled()).toBe(true);

    await field.fill('http://localhost:8080/');
    await save.click();
    await page.getByRole('button', { name: 'Use default' }).waitFor();
    expect(await field.inputValue()).toBe('http://localhost:8080');
    await page.getByRole('button', { name: 'Use default' }).click();
    await page.getByRole('button', { name: 'Use default' }).waitFor({ state: 'detached' });
    expect(await noticeTexts(page)).toEqual(['Server: http://localhost:8080', 'Default server restored']);
  });

  it('signs in through the browser step by step, shows the account everywhere, and signs out', async () => {
    const page = await openAccount();
    expect(await navEntry(page).textContent()).toBe('AccountSign in');
    await page.screenshot({ path: artifactPath('chromium-account-signed-out.png') });
    await page.getByRole('button', { name: 'Sign in with browser' }).click();
    const dialog = page.getByRole('dialog', { name: 'Sign in to Pellmora' });
    await dialog.getByText('/desktop/authorize?state=demo').waitFor();
    expect(await navEntry(page).textContent()).toBe('AccountSigning in…');
    expect(await page.locator('button', { hasText: 'Signing in through the browser…' }).isDisabled()).toBe(true);
    await page.screenshot({ path: artifactPath('chromium-sign-in-dialog.png') });

    await dialog.waitFor({ state: 'detached' });
    expect(await noticeTexts(page)).toContain('Signed in as Demo User');
    await page.locator('.account-card').getByText('DU', { exact: true }).waitFor();
    // The sidebar's account button, behind the settings view, follows the sign-in too.
    expect(
      await page
        .getByRole('button', { name: 'Demo User: Sync is not set up — open sync settings', includeHidden: true })
        .count(),
    ).toBe(1);
    expect(await navEntry(page).textContent()).toBe('Account');
    await page.getByText('Sign out first to change the server.').waitFor();
    await page.screenshot({ path: artifactPath('chromium-account-signed-in.png') });

    await page.evaluate(() => window.__PEL_TEST__.workspace.openSettings('about'));
    await page.getByText('workstation').waitFor();
    const server = await page.evaluate(() => window.__PEL_TEST__.account.get().view?.server);
    expect(await page.locator('.installation-row dd').allTextContents()).toEqual([
      server,
      'workstation',
      '7d444840-9dc0-41c1-9b4e-2f1c3a5e8d21',
    ]);

    await page.evaluate(() => window.__PEL_TEST__.workspace.openSettings('account'));
    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.getByRole('alertdialog', { name: 'Sign out?' }).getByRole('button', { name: 'Sign out' }).click();
    await page.getByRole('button', { name: 'Sign in with browser' }).waitFor();
    expect(await noticeTexts(page)).toContain('You signed out. Local data is kept.');
  });

  it('closes without an outcome when the user cancels', async () => {
    const page = await openAccount();
    await page.getByRole('button', { name: 'Sign in with browser' }).click();
    const dialog = page.getByRole('dialog', { name: 'Sign in to Pellmora' });
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(await page.evaluate(() => window.__PEL_TEST__.account.get())).toMatchObject({
      login: null,
      loginOutcome: null,
      view: { signedIn: false },
    });
  });
});
