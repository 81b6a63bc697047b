// The sign-in's browser in the real program, where the system's own handler answers: a computer
// with no browser set for web links, and a browser that ends in failure. The dialog says which in
// the interface's language, shows the core's English only in English (behind "Details" in
// Russian), and "Open the page again" says when it failed again.
import { mkdirSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, type WebDriver } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { en } from '../../src/i18n/dictionaries/en';
import { ru, type Dictionary } from '../../src/i18n/dictionaries/ru';
import { artifactPath } from '../support/chromium';
import { click, inPage, inSession, inTempHome, ProgramDriver, waitFor } from '../support/webkit';

const temp = inTempHome('pellmora-sign-in-browser-');
// The system's shared data without its applications: GIO finds nothing to open a web link with,
// and everything else (schemas, icons, MIME types) is where the program expects it.
const shared = join(temp.home, 'share');
let driver: ProgramDriver;

beforeAll(async () => {
  mkdirSync(shared, { recursive: true });
  for (const name of readdirSync('/usr/share')) {
    if (name !== 'applications') symlinkSync(join('/usr/share', name), join(shared, name));
  }
  driver = await ProgramDriver.start({
    ...temp.options,
    env: { ...temp.options.env, XDG_DATA_DIRS: shared },
  });
});

afterAll(async () => {
  await driver?.stop();
  await temp.remove();
});

const button = (text: string) => `//button[normalize-space(.)=${JSON.stringify(text)}]`;
const dialog = '//*[@role="dialog"]';

async function startSignIn(session: WebDriver, language: 'en' | 'ru', d: Dictionary): Promise<void> {
  await session.executeScript(`window.__PEL_TEST__.language.setPreference('${language}');`);
  await session.executeScript("window.__PEL_TEST__.workspace.openSettings('account');");
  await click(session, button(d.settings.account.signInBrowser));
}

// The dialog's failure line, once it says `wanted`.
function failureLine(session: WebDriver, css: string, wanted: (text: string) => boolean): Promise<string> {
  return waitFor(`the sign-in dialog's ${css}`, async () => {
    const found = (await session.findElements(By.css(`[role="dialog"] ${css}`)))[0];
    const text = found && (await found.getText());
    return text && wanted(text) && text;
  });
}

// What the dialog shows a person (a closed "Details" shows its summary only): the page's own
// rendered text, since the driver's text reading counts a closed "Details" as open.
const dialogText = (session: WebDriver) =>
  session.executeScript<string>(
    'return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.innerText;',
    dialog,
  );

// A press of "Open the page again" in a later second than the last, so that its time differs.
async function reopenInANewSecond(session: WebDriver, d: Dictionary): Promise<void> {
  await inPage(
    session,
    'const second = Math.floor(Date.now() / 1000); while (Math.floor(Date.now() / 1000) === second) await new Promise((done) => setTimeout(done, 50));',
  );
  await click(session, button(d.account.loginDialog.reopen));
}

const attemptTime = (text: string) => /(\d{2}:\d{2}:\d{2})\.$/.exec(text)?.[1] ?? null;

describe('the sign-in with no working browser', () => {
  it.each([
    ['ru', ru],
    ['en', en],
  ] as const)('says no browser is set (%s), and when opening the page again failed again', async (language, d) => {
    await inSession(
      driver,
      async (session) => {
        await startSignIn(session, language, d);
        const reason = `${d.errors.causes.noBrowser} ${d.account.loginDialog.openByHand}`;
        await failureLine(session, '.login-not-opened .error-line', (text) => text === reason);
        const shown = await dialogText(session);
        // GIO's own words, "Operation not supported", are the core's detail.
        if (language === 'en') expect(shown).toContain('could not open the browser: Operation not supported');
        else expect(shown).not.toContain('Operation not supported');

        await click(session, button(d.account.loginDialog.reopen));
        const again = `${d.account.loginDialog.reopenFailed} ${d.errors.causes.noBrowser}`;
        const first = await failureLine(session, '.error-block .error-line', (text) => text.startsWith(again));
        await reopenInANewSecond(session, d);
        const second = await failureLine(
          session,
          '.error-block .error-line',
          (text) => text.startsWith(again) && attemptTime(text) !== attemptTime(first),
        );
        expect(attemptTime(second)).not.toBeNull();
        if (language === 'ru') expect(await dialogText(session)).not.toContain('Operation not supported');
        writeFileSync(
          artifactPath(`webkit-sign-in-no-browser-${language}.png`),
          await session.takeScreenshot(),
          'base64',
        );
        await click(session, button(d.account.loginDialog.cancel));
      },
      ['--system-opener'],
    );
  });

  it('says the browser did not open when it ends in failure, and when it did so again', async () => {
    await inSession(
      driver,
      async (session) => {
        await startSignIn(session, 'ru', ru);
        const reason = `${ru.errors.causes.browserNotOpened} ${ru.account.loginDialog.openByHand}`;
        await failureLine(session, '.login-not-opened .error-line', (text) => text === reason);
        expect(await dialogText(session)).not.toContain('exit status');

        // The system takes the link each time; the browser it starts ends in failure later.
        for (let press = 0; press < 2; press++) {
          const before = await failureLine(session, '.login-not-opened .error-line', () => true);
          await reopenInANewSecond(session, ru);
          await failureLine(
            session,
            '.login-not-opened .error-line',
            (text) =>
              text.startsWith(reason) && attemptTime(text) !== null && attemptTime(text) !== attemptTime(before),
          );
        }
        await session.executeScript("window.__PEL_TEST__.language.setPreference('en');");
        await failureLine(session, '.login-not-opened .error-line', (text) =>
          text.startsWith(`${en.errors.causes.browserNotOpened} ${en.account.loginDialog.openByHand}`),
        );
        expect(await dialogText(session)).toContain('could not open the browser: /bin/false ended with exit status 1');
        await click(session, button(en.account.loginDialog.cancel));
      },
      ['--opener', '/bin/false'],
    );
  });
});
