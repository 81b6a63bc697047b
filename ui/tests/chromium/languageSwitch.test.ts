// The interface's language on the demo preview in Chromium: after a change every view, tab and
// title it had drawn speaks the new language, and failures are said in the user's language with
// the core's English message beside them only in English (behind "Details" in Russian).
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';

import type { DemoBackend } from '../../dev/preview/backend';
import { en } from '../../src/i18n/dictionaries/en';
import { ru, type Dictionary } from '../../src/i18n/dictionaries/ru';
import { formatMessage } from '../../src/i18n/format';
import { artifactPath, openDemoPage, useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

function flatTexts(record: object, prefix = '', into = new Map<string, string>()): Map<string, string> {
  for (const [name, value] of Object.entries(record)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof value === 'string') into.set(key, value);
    else flatTexts(value as object, key, into);
  }
  return into;
}

// Whole English texts that Russian says otherwise: one of them on a Russian page was left behind.
const englishOnly = (() => {
  const english = flatTexts(en);
  const russian = flatTexts(ru);
  const russianTexts = new Set(russian.values());
  return [...english]
    .filter(([key, text]) => !text.includes('{') && text !== russian.get(key) && !russianTexts.has(text))
    .map(([, text]) => text);
})();

// Every visible text of the page, and every label, tooltip and placeholder of a visible element,
// that is one of `texts`; what a terminal shows (marked translate="no") is no text of the page's.
function leftBehind(page: Page, texts: string[]): Promise<string[]> {
  return page.evaluate((wanted) => {
    const set = new Set(wanted);
    const found = new Set<string>();
    const shown = (element: Element | null) =>
      element !== null && element.checkVisibility() && element.closest('[translate="no"], .xterm') === null;
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = (node.textContent ?? '').trim();
      if (set.has(text) && shown(node.parentElement)) found.add(text);
    }
    for (const element of document.querySelectorAll('[aria-label], [title], [placeholder]')) {
      if (!shown(element)) continue;
      for (const name of ['aria-label', 'title', 'placeholder']) {
        const value = element.getAttribute(name)?.trim();
        if (value && set.has(value)) found.add(`${name}: ${value}`);
      }
    }
    return [...found];
  }, texts);
}

const setLanguage = (page: Page, language: 'en' | 'ru') =>
  page.evaluate((chosen) => window.__PEL_TEST__.language.setPreference(chosen), language);

// The demo signed in with sync set up, so that every view has what it shows.
async function openFullDemo(): Promise<Page> {
  const page = await openDemoPage(browser(), url, { locale: 'en-US' });
  page.setDefaultTimeout(8000);
  await page.evaluate(() => window.__PEL_TEST__.workspace.openSettings('account'));
  await page.getByRole('button', { name: en.settings.account.signInBrowser }).click();
  await page.getByRole('dialog', { name: en.account.loginDialog.title }).waitFor({ state: 'detached' });
  await page.evaluate(() => window.__PEL_TEST__.api.syncApi.setup('violet tundra mosaic'));
  return page;
}

// Each view drawn in English, then in Russian: what each still shows of the English.
async function staleAfterSwitch(page: Page, views: { name: string; show: (d: Dictionary) => Promise<void> }[]) {
  for (const view of views) await view.show(en);
  await setLanguage(page, 'ru');
  const stale: Record<string, string[]> = {};
  for (const view of views) {
    await view.show(ru);
    stale[view.name] = await leftBehind(page, englishOnly);
  }
  return stale;
}

const nothingLeft = (stale: Record<string, string[]>) =>
  Object.fromEntries(Object.keys(stale).map((view) => [view, []]));

describe('a change of language', () => {
  it('leaves no English in the connections pages drawn before it, their tabs included', async () => {
    const page = await openFullDemo();
    const connectionPage = (key: 'hosts' | 'snippets' | 'keychain' | 'knownHosts' | 'logs') => ({
      name: key,
      show: async (d: Dictionary) => {
        await page.getByRole('button', { name: new RegExp(`^${d.connections.nav[key]}`) }).click();
        await page.locator('.connections-page:not([hidden])').waitFor();
      },
    });
    await page.evaluate(() => window.__PEL_TEST__.workspace.showView('connections'));
    const stale = await staleAfterSwitch(page, [
      connectionPage('hosts'),
      connectionPage('snippets'),
      connectionPage('keychain'),
      connectionPage('knownHosts'),
      connectionPage('logs'),
      {
        name: 'sync log',
        show: async (d) => {
          await page.getByRole('tab', { name: d.logs.syncTab }).click();
          await page.getByRole('list', { name: d.logs.entries }).waitFor();
        },
      },
    ]);
    await page.screenshot({ path: artifactPath('chromium-language-switch-logs-ru.png') });
    expect(stale).toEqual(nothingLeft(stale));
  });

  it('leaves no English in the files view and the diagnostics page drawn before it', async () => {
    const page = await openFullDemo();
    const stale = await staleAfterSwitch(page, [
      {
        name: 'files',
        show: async (d) => {
          await page.evaluate(() => window.__PEL_TEST__.workspace.showView('sftp'));
          await page.locator(`.files-path[aria-label="${d.files.path.label}"]`).first().waitFor();
        },
      },
      {
        name: 'diagnostics',
        show: async (d) => {
          await page.evaluate(() => window.__PEL_TEST__.workspace.showView('connections'));
          await page.getByRole('button', { name: new RegExp(`^${d.connections.nav.diagnostics}`) }).click();
          await page.getByRole('heading', { name: d.diag.title }).first().waitFor();
        },
      },
    ]);
    expect(stale).toEqual(nothingLeft(stale));
  });

  it('leaves no English in the settings sections drawn before it', async () => {
    const page = await openFullDemo();
    const section = (name: 'appearance' | 'terminal' | 'account' | 'sync' | 'about') => ({
      name,
      show: async (d: Dictionary) => {
        await page.evaluate((shown) => window.__PEL_TEST__.workspace.openSettings(shown), name);
        await page.getByRole('heading', { level: 2, name: d.settings.sections[name] }).waitFor();
      },
    });
    const stale = await staleAfterSwitch(page, [
      section('appearance'),
      section('terminal'),
      section('account'),
      section('sync'),
      section('about'),
    ]);
    expect(stale).toEqual(nothingLeft(stale));
  });
});

// The core's records of three failures; each English message may stand only in English.
const refused = {
  kind: 'connect',
  message: 'could not connect to 203.0.113.10:22: Connection refused',
  cause: 'connectionRefused',
};
const noBrowser = {
  kind: 'other',
  message: 'could not open the browser: Operation not supported',
  cause: 'noBrowser',
};
const plainHttp = {
  kind: 'notSupported',
  message: 'updating from a plain http server is not supported yet',
  cause: 'plainHttpServer',
};
// A warning of the config's reader.
const skipped = {
  kind: 'other',
  message: '/home/demo/.ssh/config:4: Match blocks are not supported and were skipped',
  cause: 'matchSkipped',
  path: '/home/demo/.ssh/config',
  line: 4,
};

describe('failures', () => {
  it.each([
    ['en', 'en-US', en],
    ['ru', 'ru-RU', ru],
  ] as const)('are said in %s, the core message only behind Details outside English', async (language, locale, d) => {
    const page = await openDemoPage(browser(), url, { locale });
    page.setDefaultTimeout(8000);
    await page.evaluate(
      async ({ refused, noBrowser, plainHttp, skipped }) => {
        const mock = window.__PEL_DEV_MOCK__ as unknown as DemoBackend;
        const hosts = (await mock.invoke('ssh_hosts')) as object;
        mock.handle('ssh_hosts', () => ({ ...hosts, warnings: [skipped.message], problems: [skipped] }));
        mock.handle('ssh_connect', () => {
          throw refused;
        });
        mock.handle('app_open_url', () => {
          throw noBrowser;
        });
        mock.handle('app_check_update', () => {
          throw plainHttp;
        });
      },
      { refused, noBrowser, plainHttp, skipped },
    );
    const messages = [refused.message, noBrowser.message, plainHttp.message];

    const hostsPage = page.locator('.connections-page:not([hidden])');
    await hostsPage.getByRole('button', { name: d.hosts.toolbar.reload }).click();
    await hostsPage
      .getByText(
        formatMessage(language, d.errors.inFileLine, {
          file: '~/.ssh/config',
          line: 4,
          reason: d.errors.causes.matchSkipped,
        }),
        { exact: true },
      )
      .waitFor();
    const warned = await hostsPage.locator('.warning-box').innerText();
    if (language === 'en') expect(warned).toContain(skipped.message);
    else expect(warned).not.toContain(skipped.message);
    const card = hostsPage.getByRole('group', { name: /^backup, / });
    await card.dblclick();
    await card.getByText(d.errors.causes.connectionRefused, { exact: true }).waitFor();
    const notice = page.locator('.notice', { hasText: d.errors.causes.connectionRefused });
    await notice.waitFor();

    await page.evaluate(() => window.__PEL_TEST__.workspace.openSettings('about'));
    await page.getByRole('button', { name: d.update.check }).click();
    const status = page.locator('.update-status');
    await expect
      .poll(() => status.textContent())
      .toBe(formatMessage(language, d.update.status.error, { error: d.update.errors.plainHttpServer }));
    await page.locator('.about-details .link-button').first().click();
    const linkNotice = page.locator('.notice', { hasText: d.about.linkFailed });
    await linkNotice.getByText(d.errors.causes.noBrowser, { exact: true }).waitFor();
    await page.screenshot({ path: artifactPath(`chromium-failures-${language}.png`) });

    const shown = await page.evaluate(() => document.body.innerText);
    for (const message of messages) {
      if (language === 'en') expect(shown).toContain(message);
      else expect(shown).not.toContain(message);
    }
    if (language === 'ru') {
      // Each is there behind its "Details".
      await linkNotice.getByText(d.errors.details, { exact: true }).click();
      await linkNotice.getByText(noBrowser.message, { exact: true }).waitFor();
    }
  });
});
