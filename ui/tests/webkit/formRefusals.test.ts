// Keys and refused saves in the real program, in both languages: a key on a closed drop-down
// never changes a setting the user did not see (terminal-settings.json stays as it was), and a
// save the page refuses, from whichever field the user asked, names the fault on its field,
// marks it, takes the focus there and leaves every file as it was.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key, type WebDriver } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { en } from '../../src/i18n/dictionaries/en';
import { ru, type Dictionary } from '../../src/i18n/dictionaries/ru';
import { artifactPath } from '../support/chromium';
import {
  button,
  click,
  element,
  inPage,
  inTempHome,
  ProgramDriver,
  retype,
  SHOWN_PAGE as shown,
  startProgram,
  text,
  waitFor,
} from '../support/webkit';

const { home, options, remove } = inTempHome('pellmora-form-refusals-');
const ssh = join(home, '.ssh');
const data = join(home, 'data', 'net.ternwick.pellmora');
const original = 'Host web\n  HostName 127.0.0.1\n  User deploy\n';
let driver: ProgramDriver;
let session: WebDriver;

beforeAll(async () => {
  mkdirSync(ssh, { recursive: true, mode: 0o700 });
  writeFileSync(join(ssh, 'config'), original);
  ({ driver, session } = await startProgram(options));
});

afterAll(async () => {
  await session?.quit();
  await driver?.stop();
  await remove();
});

// Every file a form of these could write, as it stands on disk.
function files(): Record<string, string | null> {
  const read = (path: string) => (existsSync(path) ? readFileSync(path, 'latin1') : null);
  return {
    config: read(join(ssh, 'config')),
    terminalSettings: read(join(data, 'terminal-settings.json')),
    hostsMeta: read(join(data, 'hosts-meta.json')),
    snippets: read(join(data, 'snippets.json')),
  };
}

async function look(language: string, theme: string): Promise<void> {
  await inPage(
    session,
    `const hooks = window.__PEL_TEST__;
     await hooks.language.setPreference(args[0]);
     hooks.appearance.setPreference(args[1]);
     await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));`,
    language,
    theme,
  );
}

async function screenshot(name: string): Promise<void> {
  writeFileSync(artifactPath(name), await session.takeScreenshot(), 'base64');
}

const focused = () =>
  session.executeScript<string>(
    'const e = document.activeElement; return e ? `${e.tagName.toLowerCase()}#${e.id}|${e.getAttribute("aria-label") ?? ""}` : "";',
  );
const focusOn = (xpath: string) =>
  session.executeScript(
    'document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.focus();',
    xpath,
  );
const isFocused = (xpath: string) =>
  session.executeScript<boolean>(
    'return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue === document.activeElement;',
    xpath,
  );
const saveKey = () => session.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
const openList = () => session.findElements(By.css('.select-menu')).then((found) => found.length > 0);

const looks = [
  ['en', 'dark', en],
  ['ru', 'light', ru],
] as const;

describe('a closed drop-down in the real program', () => {
  it.each(looks)('%s, %s theme: a key opens the list and changes no setting', async (language, theme) => {
    await look(language, theme);
    await session.executeScript(`window.__PEL_TEST__.workspace.openSettings('terminal');`);
    const scrollback = '//select[@id="terminal-scrollback"]';
    const font = `//select[option[@value="Menlo"]]`;
    await element(session, scrollback);
    // A font other than the first, chosen in the list: the key up has somewhere to go from it.
    if ((await (await element(session, font)).getAttribute('value')) !== 'Fira Code') {
      await click(session, font);
      await click(session, `//*[@role="menuitemradio"][starts-with(normalize-space(.), "Fira Code")]`);
      await waitFor('the font saved', async () => files().terminalSettings?.includes('"Fira Code"') === true);
    }
    const before = files();
    const values = async () => [
      await (await element(session, scrollback)).getAttribute('value'),
      await (await element(session, font)).getAttribute('value'),
    ];
    const valuesBefore = await values();
    expect(valuesBefore).toEqual(['10000', 'Fira Code']);

    const presses: [string, string, string][] = [
      [scrollback, Key.ARROW_UP, 'up'],
      [font, Key.ARROW_UP, 'up'],
      [scrollback, Key.HOME, 'home'],
      [font, Key.PAGE_DOWN, 'page-down'],
      [scrollback, Key.ARROW_LEFT, 'left'],
    ];
    for (const [select, key, name] of presses) {
      await focusOn(select);
      await waitFor(`${name} on a focused select`, () => isFocused(select));
      await session.actions().sendKeys(key).perform();
      if (name === 'left') {
        await inPage(session, 'await new Promise((resolve) => setTimeout(resolve, 300));');
        expect(await openList()).toBe(false);
      } else {
        await waitFor(`the list opened by ${name}`, openList);
        if (name === 'up' && select === font) await screenshot(`webkit-select-key-${language}-${theme}.png`);
        await session.actions().sendKeys(Key.ESCAPE).perform();
        await waitFor('the list shut', async () => !(await openList()));
      }
      expect([name, ...(await values())]).toEqual([name, ...valuesBefore]);
    }
    await inPage(session, 'await new Promise((resolve) => setTimeout(resolve, 300));');
    expect(files()).toEqual(before);
  });
});

const drawer = '//*[contains(concat(" ", @class, " "), " drawer ")]';
const dialog = '//*[@role="dialog"]';

// A form made wrong in one field (answering that field and the field the save is asked from),
// how the save is asked for, the reason the field shows and how the form is left.
interface Refusal {
  form: string;
  arrange: (t: Dictionary) => Promise<{ wrong: string; from: string }>;
  ask: (t: Dictionary) => Promise<void>;
  message: (t: Dictionary) => string;
  leave: (t: Dictionary) => Promise<void>;
}

const refusals: Refusal[] = [
  {
    form: 'host drawer, the name of an existing host emptied, Ctrl+S from User',
    arrange: async (t) => {
      await click(session, `//button[@data-page="hosts"]`);
      await click(
        session,
        `${shown}//*[@role="group"][starts-with(@aria-label, "web, ")]//button[@aria-label=${text(t.hosts.card.edit)}]`,
      );
      const patterns = `${drawer}//input[@id="cfg-patterns"]`;
      await waitFor(
        'the host read',
        async () => (await (await element(session, patterns)).getAttribute('value')) === 'web',
      );
      // Emptied at one stroke, so that the draft never held a shorter name: the refused value is
      // the drawer's only change.
      await (await element(session, patterns)).sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
      const user = `${drawer}//input[@id="cfg-user"]`;
      await (await element(session, user)).click();
      return { wrong: patterns, from: user };
    },
    ask: () => saveKey(),
    message: (t) => t.config.problems.patternsEmpty,
    leave: async (t) => {
      await session.actions().sendKeys(Key.ESCAPE).perform();
      const discard = `//*[@role="alertdialog"]${button(t.hosts.drawer.discard)}`;
      if ((await session.findElements(By.xpath(discard))).length > 0) await click(session, discard);
      await waitFor('the drawer closed', async () => (await session.findElements(By.xpath(drawer))).length === 0);
    },
  },
  {
    form: 'host drawer, a tag of 40 characters, Save',
    arrange: async (t) => {
      await click(session, `//button[@data-page="hosts"]`);
      await click(
        session,
        `${shown}//*[@role="group"][starts-with(@aria-label, "web, ")]//button[@aria-label=${text(t.hosts.card.edit)}]`,
      );
      const tags = `${drawer}//label[span[normalize-space(.)=${text(t.hosts.meta.tags)}]]//input`;
      await (await element(session, tags)).sendKeys('prod, ', 'x'.repeat(40));
      return { wrong: tags, from: `${drawer}//input[@id="cfg-hostname"]` };
    },
    ask: () => click(session, `${drawer}//footer//button[contains(@class,"primary")]`),
    message: (t) => t.hosts.meta.tagProblems.tooLong.replace('{max}', '32'),
    leave: async (t) => {
      await session.actions().sendKeys(Key.ESCAPE).perform();
      await click(session, `//*[@role="alertdialog"]${button(t.hosts.drawer.discard)}`);
      await waitFor('the drawer closed', async () => (await session.findElements(By.xpath(drawer))).length === 0);
    },
  },
  {
    form: 'snippet without a name, Ctrl+S from the command box',
    arrange: async (t) => {
      await click(session, `//button[@data-page="snippets"]`);
      await click(session, `(${shown}${button(t.snippets.new)})[1]`);
      const command = `${dialog}//label[span[normalize-space(.)=${text(t.snippets.command)}]]//textarea`;
      await (await element(session, command)).sendKeys('uptime');
      return { wrong: `${dialog}//label[span[normalize-space(.)=${text(t.snippets.name)}]]//input`, from: command };
    },
    ask: () => saveKey(),
    message: (t) => t.snippets.nameRequired,
    leave: async (t) => {
      // The command typed is input the dialog would lose: closing it asks first.
      await session.actions().sendKeys(Key.ESCAPE).perform();
      await click(session, `//*[@role="alertdialog"]${button(t.forms.discard.discard)}`);
      await waitFor('the dialog closed', async () => (await session.findElements(By.xpath(dialog))).length === 0);
    },
  },
  {
    form: 'diagnostics with 0 packets, Start',
    arrange: async () => {
      await click(session, `//button[@data-page="diagnostics"]`);
      const target = `${shown}//input[@id="diag-target"]`;
      await retype(session, target, '127.0.0.1');
      const count = `${shown}//input[@id="diag-count"]`;
      await retype(session, count, '0');
      return { wrong: count, from: target };
    },
    ask: async (t) => click(session, `${shown}${button(t.diag.actions.start)}`),
    message: (t) => t.diag.options.problems.zeroCount.replace('{field}', t.diag.options.count),
    leave: async () => {},
  },
];

describe('a refused save in the real program', () => {
  it.each(looks)(
    '%s, %s theme: names the fault on its field, marks it, focuses it and writes nothing',
    async (language, theme, dictionary) => {
      const t = dictionary as Dictionary;
      await look(language, theme);
      await session.executeScript(`window.__PEL_TEST__.workspace.showView('connections');`);
      for (const [index, refusal] of refusals.entries()) {
        const before = files();
        const { wrong, from } = await refusal.arrange(t);
        await focusOn(from);
        await waitFor(`${refusal.form}: asked from another field`, () => isFocused(from));
        await refusal.ask(t);
        await waitFor(`${refusal.form}: the focus on the field at fault (now ${await focused()})`, () =>
          isFocused(wrong),
        );
        expect([refusal.form, await (await element(session, wrong)).getAttribute('aria-invalid')]).toEqual([
          refusal.form,
          'true',
        ]);
        await element(session, `//*[contains(@class,"error-line")][normalize-space(.)=${text(refusal.message(t))}]`);
        await inPage(session, 'await new Promise((resolve) => setTimeout(resolve, 300));');
        expect([refusal.form, files()]).toEqual([refusal.form, before]);
        expect(await session.executeScript('return window.__PEL_TEST__.workspace.get().view;')).toBe('connections');
        await screenshot(`webkit-refused-${index + 1}-${language}-${theme}.png`);
        await refusal.leave(t);
      }
      expect((await inPage<unknown[]>(session, 'return await window.__PEL_TEST__.api.diagApi.runs();')).length).toBe(0);
    },
  );
});
