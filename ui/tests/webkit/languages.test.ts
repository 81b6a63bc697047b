// The interface language in the real program: the start page's pre-paint script and the language
// state agree on the root's `lang` from the first paint on, for a stored language and for the
// system's (the webview's languages set through the harness, since the machine has no Russian
// locale); the choice survives a restart; a text made before a switch keeps its language.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { WebDriver } from 'selenium-webdriver';

import { inPage, inTempHome, ProgramDriver, started } from '../support/webkit';

const { options, remove } = inTempHome('pellmora-languages-');
let driver: ProgramDriver;

beforeAll(async () => {
  driver = await ProgramDriver.start(options);
});

afterAll(async () => {
  await driver?.stop();
  await remove();
});

interface Languages {
  firstPaint: string;
  lang: string;
  state: { preference: string; locale: string };
  browser: string;
}

function languages(session: WebDriver): Promise<Languages> {
  return session.executeScript<Languages>(
    `return { firstPaint: window.__PEL_PROBE__.firstPaint().lang,
              lang: document.documentElement.lang,
              state: window.__PEL_TEST__.language.get(),
              browser: navigator.language };`,
  );
}

// One run of the program with the webview's languages set to `browser`.
async function run<T>(browser: string, body: (session: WebDriver) => Promise<T>): Promise<T> {
  const session = await driver.session(['--languages', browser]);
  try {
    await started(session);
    return await body(session);
  } finally {
    await session.quit();
  }
}

describe('the interface language in the real program', () => {
  it('follows the system and the stored choice from the first paint on, across restarts', async () => {
    // Nothing stored, a Russian system: Russian.
    const made = await run('ru-RU,en-US', async (session) => {
      const first = await languages(session);
      expect(first.browser.toLowerCase()).toMatch(/^ru/);
      expect(first).toMatchObject({ firstPaint: 'ru', lang: 'ru', state: { preference: 'system', locale: 'ru' } });

      // A notice made before a switch (a command refused by the core, described through the
      // dictionary) keeps its language; the page turns English at once.
      return inPage<{ notice: unknown; now: string; lang: string }>(
        session,
        `const hooks = window.__PEL_TEST__;
         const rejection = await hooks.api.fsApi.list('relative/path').catch((error) => error);
         hooks.showErrorNotice(rejection);
         await hooks.language.setPreference('en');
         const notices = hooks.notices();
         return { notice: notices[notices.length - 1].text, now: hooks.language.translate('errors.fallback'),
                  lang: document.documentElement.lang };`,
      );
    });
    expect(made).toEqual({ notice: 'Некорректный путь.', now: 'The operation failed.', lang: 'en' });

    // The stored "en" wins over a Russian system after a restart; then back to the system.
    await run('ru-RU', async (session) => {
      expect(await languages(session)).toMatchObject({
        firstPaint: 'en',
        lang: 'en',
        state: { preference: 'en', locale: 'en' },
      });
      await session.executeScript('return window.__PEL_TEST__.language.setPreference("system");');
      expect(await languages(session)).toMatchObject({ lang: 'ru', state: { preference: 'system', locale: 'ru' } });
    });

    // The stored "system" with an English system: English.
    await run('en-US', async (session) => {
      expect(await languages(session)).toMatchObject({
        firstPaint: 'en',
        lang: 'en',
        state: { preference: 'system', locale: 'en' },
      });
    });
  });
});
