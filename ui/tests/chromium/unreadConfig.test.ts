// What the page says when something could not be read or done, in both languages and themes: a
// ~/.ssh/config the core refuses gives the hosts page and the editor one reason, the hosts page
// claims nothing about hosts it did not read, the editor keeps its margin; a browser that did not
// open is said, with the link to open by hand; a failed sign-in says why. The core's English
// message stands beside the reason in English, and behind "Details" in Russian.
import { describe, expect, inject, it } from 'vitest';
import type { Locator } from 'playwright-core';

import type { DemoBackend } from '../../dev/preview/backend';
import { formatMessage } from '../../src/i18n/format';
import type { Dictionary } from '../../src/i18n/dictionaries/ru';
import { artifactPath, LANGUAGES_AND_THEMES, openDemoPage, useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

const refusal = { kind: 'other', message: '/home/demo/.ssh/config holds a NUL character', cause: 'textHasNul' };
const notOpened = {
  kind: 'other',
  message: 'could not open the browser: chromium ended with exit status 1',
  cause: 'browserNotOpened',
};
const signInLink = 'https://ternwick.test/desktop/authorize?state=demo';
const listenerFailure = {
  kind: 'other',
  message: 'could not listen on 127.0.0.1: Address already in use',
  cause: 'listenerFailed',
};

const cases = LANGUAGES_AND_THEMES;

// The core's message in `scope`: shown in English; in Russian folded under "Details" until it is
// opened.
async function expectDetail(scope: Locator, message: string, language: 'en' | 'ru', d: Dictionary): Promise<void> {
  const detail = scope.getByText(message, { exact: true });
  if (language === 'en') {
    expect(await detail.isVisible()).toBe(true);
    expect(await scope.getByText(d.errors.details, { exact: true }).count()).toBe(0);
    return;
  }
  expect(await detail.isVisible()).toBe(false);
  expect(await scope.innerText()).not.toContain(message);
  await scope.getByText(d.errors.details, { exact: true }).click();
  expect(await detail.isVisible()).toBe(true);
}

describe('what could not be read or done', () => {
  it.each(cases)('%s, %s theme', async (language, colorScheme, locale, dictionary) => {
    const d = dictionary as Dictionary;
    const page = await openDemoPage(browser(), url, { locale, colorScheme });
    page.setDefaultTimeout(8000);
    const shot = (name: string) =>
      page.screenshot({ path: artifactPath(`chromium-unread-${name}-${language}-${colorScheme}.png`) });
    const hostsPage = page.locator('.connections-page:not([hidden])');
    await hostsPage.getByRole('group', { name: /^backup, / }).waitFor();
    await page.evaluate(
      ({ refusal, notOpened, signInLink, listenerFailure }) => {
        const mock = window.__PEL_DEV_MOCK__ as unknown as DemoBackend;
        mock.handle('ssh_hosts', () => ({
          configPath: '/home/demo/.ssh/config',
          hosts: [],
          warnings: [],
          configError: refusal,
        }));
        mock.handle('ssh_config_read', () => {
          throw refusal;
        });
        // The first sign-in's browser does not open and the sign-in waits until cancelled; the
        // second fails outright.
        let signIns = 0;
        mock.handle('account_login', async (args, backend) => {
          signIns += 1;
          if (signIns > 1) throw listenerFailure;
          const channel = backend.channelOf(args);
          await backend.send(channel, { type: 'browserFailed', url: signInLink, error: notOpened });
          await backend.send(channel, { type: 'waiting' });
          await new Promise((resolve) => mock.handle('account_login_cancel', () => resolve(null)));
          throw { kind: 'cancelled', message: 'cancelled by the user' };
        });
      },
      { refusal, notOpened, signInLink, listenerFailure },
    );
    await hostsPage.getByRole('button', { name: d.hosts.toolbar.reload }).click();

    const reason = formatMessage(language, d.config.unread, { reason: d.errors.causes.textHasNul });
    const banner = hostsPage.locator('.warning-box.config-unread');
    expect(await banner.locator('.error-line').textContent()).toBe(reason);
    await expectDetail(banner, refusal.message, language, d);
    await hostsPage.getByText(d.hosts.unread.title, { exact: true }).waitFor();
    // The demo's group "Production" stays in hosts-meta.json, but no host was read to put in it.
    expect(await hostsPage.getByText(d.hosts.allGrouped).count()).toBe(0);
    expect(await hostsPage.locator('#hosts-groups-heading').count()).toBe(0);
    const pageLeft = (await hostsPage.locator('.hosts-toolbar').boundingBox())!.x;
    await shot('hosts');

    await hostsPage.getByRole('button', { name: d.hosts.toolbar.moreAdd }).click();
    await page.getByRole('menuitem', { name: d.hosts.toolbar.openConfig }).click();
    const editor = page.locator('.connections-page:not([hidden])');
    const line = editor.locator('.error-line');
    expect(await line.textContent()).toBe(reason);
    await expectDetail(editor.locator('.hosts-state'), refusal.message, language, d);
    // At the page's margin, where the hosts page starts its toolbar, not against the sidebar.
    expect((await line.boundingBox())!.x).toBe(pageLeft);
    expect((await editor.getByRole('button', { name: d.common.retry }).boundingBox())!.x).toBe(pageLeft);
    await shot('config-editor');

    await page.evaluate(() => window.__PEL_TEST__.workspace.openSettings('account'));
    await page.getByRole('button', { name: d.settings.account.signInBrowser }).click();
    const waiting = page.getByRole('dialog', { name: d.account.loginDialog.title });
    const said = waiting.getByRole('alert');
    await said.waitFor();
    expect(await said.locator('.error-line').textContent()).toBe(
      `${d.errors.causes.browserNotOpened} ${d.account.loginDialog.openByHand}`,
    );
    await expectDetail(said, notOpened.message, language, d);
    expect(await waiting.locator('.login-step[data-state="failed"]').count()).toBe(1);
    expect(await waiting.getByTitle(signInLink).textContent()).toBe(signInLink);
    await page.waitForTimeout(250);
    await shot('sign-in-not-opened');
    await waiting.getByRole('button', { name: d.account.loginDialog.cancel }).click();
    await waiting.waitFor({ state: 'detached' });

    await page.getByRole('button', { name: d.settings.account.signInBrowser }).click();
    const dialog = page.getByRole('dialog', { name: d.account.loginDialog.failedTitle });
    await dialog.getByText(d.errors.causes.listenerFailed, { exact: true }).waitFor();
    expect(await dialog.locator('.mono-block').textContent()).toBe(listenerFailure.message);
    await expectDetail(dialog, listenerFailure.message, language, d);
    // The dialog fades in: judge it once it stands.
    await page.waitForTimeout(250);
    await shot('sign-in');
  });
});
