// ~/.ssh/config in the real program, in both languages and themes, when the page or the core
// refuses something: the host drawer saves nothing while a field shows a problem, and a file the
// core cannot read gets one reason on the hosts page and in the editor, the reason of the file as
// it is now, with no claim about hosts that were not read; a file too large for the editor has its
// hosts listed all the same, and the hosts page says it cannot be edited here.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key, type WebDriver } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { formatMessage } from '../../src/i18n/format';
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

const { home, options, remove } = inTempHome('pellmora-config-refusals-');
const ssh = join(home, '.ssh');
const configPath = join(ssh, 'config');
const original = 'Host box\n  HostName 127.0.0.1\n\nHost *\n  ServerAliveInterval 30\n';
let driver: ProgramDriver;
let session: WebDriver;

beforeAll(async () => {
  mkdirSync(ssh, { recursive: true, mode: 0o700 });
  writeFileSync(configPath, original);
  ({ driver, session } = await startProgram(options));
});

afterAll(async () => {
  await session?.quit();
  await driver?.stop();
  await remove();
});

const looks = [
  ['en', 'light', en],
  ['en', 'dark', en],
  ['ru', 'light', ru],
  ['ru', 'dark', ru],
] as const;

const drawer = '//*[contains(concat(" ", @class, " "), " drawer ")]';
const config = () => (existsSync(configPath) ? readFileSync(configPath, 'latin1') : null);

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

const focusedId = () => session.executeScript<string>('return document.activeElement?.id ?? "";');

describe('~/.ssh/config refused in the real program', () => {
  it.each(looks)(
    '%s, %s theme: the host drawer saves nothing while its name shows a problem',
    async (language, theme, dictionary) => {
      const t = dictionary as Dictionary;
      await look(language, theme);
      await click(session, `//button[@data-page="hosts"]`);
      await click(session, `${shown}${button(t.hosts.toolbar.newHost)}`);
      const patterns = `${drawer}//input[@id="cfg-patterns"]`;
      await waitFor('the proposed name', async () =>
        (await element(session, patterns)).getAttribute('value').then((value) => value === 'new-host'),
      );
      await retype(session, patterns, '');
      await element(session, `${drawer}//*[.=${text(t.config.problems.patternsEmpty)}]`);

      // Save and its key, each from another field: the drawer stays, the file does not change and
      // the name takes the focus.
      for (const press of ['button', 'key'] as const) {
        await (await element(session, `${drawer}//input[@id="cfg-hostname"]`)).click();
        await waitFor('the address focused', async () => (await focusedId()) === 'cfg-hostname');
        if (press === 'button') await click(session, `${drawer}//footer//button[contains(@class,"primary")]`);
        else await session.actions().keyDown(Key.CONTROL).sendKeys('s').keyUp(Key.CONTROL).perform();
        const drawers = () => session.findElements(By.xpath(drawer)).then((found) => found.length);
        await waitFor(
          `what ${press} did`,
          async () => (await focusedId()) === 'cfg-patterns' || config() !== original || (await drawers()) === 0,
        );
        expect(config()).toBe(original);
        expect(await drawers()).toBe(1);
        expect(await focusedId()).toBe('cfg-patterns');
      }
      expect(await session.executeScript('return window.__PEL_TEST__.notices().length;')).toBe(0);
      expect(await focusedId()).toBe('cfg-patterns');
      await screenshot(`webkit-host-drawer-refused-${language}-${theme}.png`);
      // Erased key by key, the name went through "n", which the draft holds: closing asks first.
      await (await element(session, patterns)).sendKeys(Key.ESCAPE);
      await click(session, `//*[@role="alertdialog"]${button(t.hosts.drawer.discard)}`);
      await waitFor('the drawer closed', async () => (await session.findElements(By.xpath(drawer))).length === 0);
      expect(config()).toBe(original);
    },
  );

  // One file, changed under the program again and again: after each change the hosts page, shown
  // again, and the editor, opened after the change, read it as it is now and say the same, never
  // an earlier state's reason. Neither is asked to read again. Each state is seen in another
  // language and theme, so that every look shows an unread file. A file past the editor's limit
  // is read by the hosts page as ssh reads it: its host is listed, with the page's word that the
  // file is too large to edit here, and only the editor refuses it.
  const big = Buffer.from(original + '#'.repeat(1200 * 1024));
  const states = [
    ['nul', Buffer.from('Host box\n  HostName 127.0.0.1\0\n', 'latin1'), 'holds a NUL character', looks[2]],
    ['not-utf8', Buffer.from('Host b\xf6x\n', 'latin1'), 'is not UTF-8 text', looks[3]],
    ['too-large', big, 'is larger than 1024 KiB', looks[0]],
    ['nul-again', Buffer.from('Host \0\n', 'latin1'), 'holds a NUL character', looks[1]],
    ['repaired', Buffer.from(original), null, looks[2]],
    ['too-large-again', big, 'is larger than 1024 KiB', looks[3]],
  ] as const;
  it('a file that goes bad in three ways and is repaired gets one reason at a time on the hosts page and in the editor', async () => {
    // A group kept in hosts-meta.json, which no host of an unread file can be in.
    await inPage(
      session,
      `const { api } = window.__PEL_TEST__;
       const doc = await api.hostsMetaApi.get();
       if (doc.groups.length === 0) await api.hostsMetaApi.setGroups([{ id: '', name: 'prod', color: null }]);`,
    );
    const box = `${shown}//*[@role="group"][starts-with(@aria-label, "box, ")]`;
    const editor = `${shown}//*[contains(@class,"config-editor")]`;
    const boxBlock = `${editor}//*[contains(@class,"config-block-item")][.//*[.="box"]]`;
    const count = async (xpath: string) => (await session.findElements(By.xpath(xpath))).length;
    const toHosts = () => click(session, `//button[@data-page="hosts"]`);
    const toEditor = async (t: Dictionary) => {
      await click(session, `${shown}//button[@aria-label=${text(t.hosts.toolbar.moreAdd)}]`);
      await click(session, `//*[@role="menuitem"][normalize-space(.)=${text(t.hosts.toolbar.openConfig)}]`);
    };
    const [firstLanguage, firstTheme, firstDictionary] = states[0][3];
    await look(firstLanguage, firstTheme);
    writeFileSync(configPath, original);
    await toHosts();
    await toEditor(firstDictionary as Dictionary);
    await element(session, boxBlock);

    for (const [state, bytes, tail, [language, theme, dictionary]] of states) {
      const t = dictionary as Dictionary;
      await look(language, theme);
      writeFileSync(configPath, bytes);
      await toHosts();
      const detail = `${configPath} ${tail}`;
      const cause = tail?.startsWith('holds')
        ? t.errors.causes.textHasNul
        : tail?.startsWith('is not')
          ? t.errors.causes.textNotUtf8
          : formatMessage(language, t.errors.causes.fileTooLarge, { size: '1024' });
      const reason = formatMessage(language, t.config.unread, { reason: cause });
      // The core's message beside the reason, or behind its "Details" outside English.
      const reasonLine = (scope: string) => `${scope}//*[contains(@class,"error-line")][..//*[.=${text(detail)}]]`;
      const tooLarge = `${shown}//*[contains(@class,"config-too-large")]`;
      if (tail === null) {
        await element(session, box);
        expect(await count(`${shown}//*[contains(@class,"error-line")]`)).toBe(0);
        expect(await count(tooLarge)).toBe(0);
      } else if (tail.startsWith('is larger')) {
        await element(session, tooLarge);
        expect(await (await element(session, tooLarge)).getText()).toBe(
          formatMessage(language, t.hosts.tooLargeToEdit, { reason: cause }),
        );
        await element(session, box);
        expect(await count(`${shown}//*[contains(@class,"error-line")]`)).toBe(0);
        expect(await count(`${shown}//*[.=${text(t.hosts.unread.title)}]`)).toBe(0);
      } else {
        await waitFor(`the hosts page reading ${state}`, async () => (await count(reasonLine(shown))) === 1);
        expect(await (await element(session, reasonLine(shown))).getText()).toBe(reason);
        await element(session, `${shown}//*[.=${text(t.hosts.unread.title)}]`);
        expect(await count(box)).toBe(0);
        const page = await element(session, shown);
        expect(await page.getText()).not.toContain(t.hosts.allGrouped);
        expect(await page.findElements(By.id('hosts-groups-heading'))).toHaveLength(0);
      }
      await screenshot(`webkit-config-${state}-hosts-${language}-${theme}.png`);

      await toEditor(t);
      if (tail === null) {
        await element(session, boxBlock);
        expect(await count(`${editor}//*[contains(@class,"error-line")]`)).toBe(0);
      } else {
        await waitFor(`the editor reading ${state}`, async () => (await count(reasonLine(editor))) === 1);
        expect(await (await element(session, reasonLine(editor))).getText()).toBe(reason);
      }
      await screenshot(`webkit-config-${state}-editor-${language}-${theme}.png`);
    }
  });

  // The editor's form in the real window: Revert after a name refused brings every field back to
  // the file, and a field emptied and typed again key by key writes its line where it stood.
  const ordered = [
    'Host web',
    '    Port 2222',
    '    # the jump box answers here',
    '    HostName 127.0.0.1',
    '    User admin',
    '',
  ].join('\n');
  it.each([looks[1], looks[2]])(
    '%s, %s theme: Revert restores every field and a Port typed again keeps its line',
    async (language, theme, dictionary) => {
      const t = dictionary as Dictionary;
      await look(language, theme);
      writeFileSync(configPath, ordered);
      const editor = `${shown}//*[contains(@class,"config-editor")]`;
      const field = (id: string) => `${editor}//input[@id="${id}"]`;
      const value = async (id: string) => (await element(session, field(id))).getAttribute('value');
      const invalid = () =>
        session.findElements(By.xpath(`${editor}//*[@aria-invalid="true"]`)).then((found) => found.length);
      await click(session, `//button[@data-page="hosts"]`);
      await click(session, `${shown}//button[@aria-label=${text(t.hosts.toolbar.moreAdd)}]`);
      await click(session, `//*[@role="menuitem"][normalize-space(.)=${text(t.hosts.toolbar.openConfig)}]`);
      await click(session, `${editor}//*[contains(@class,"config-block-item")][.//*[.="web"]]`);
      await waitFor('the file read', async () => (await value('cfg-port')) === '2222');

      // Emptied at one stroke, so that the draft never held a shorter name: the name the form
      // refuses leaves the draft's as the file has it.
      await (await element(session, field('cfg-patterns'))).sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
      await element(session, `${editor}//*[.=${text(t.config.problems.patternsEmpty)}]`);
      await retype(session, field('cfg-user'), 'root');
      await click(session, `${editor}${button(t.config.editor.revert)}`);
      await waitFor('the form reverted', async () => (await value('cfg-patterns')) === 'web');
      expect([await value('cfg-patterns'), await value('cfg-port'), await value('cfg-user')]).toEqual([
        'web',
        '2222',
        'admin',
      ]);
      expect(await invalid()).toBe(0);

      await retype(session, field('cfg-port'), '');
      await retype(session, field('cfg-user'), 'deploy');
      await retype(session, field('cfg-port'), '2200');
      await waitFor('the port typed', async () => (await value('cfg-port')) === '2200');
      await screenshot(`webkit-config-reverted-${language}-${theme}.png`);
      await click(session, `${editor}//button[contains(@class,"primary")][contains(., ${text(t.common.save)})]`);
      await waitFor('the file saved', async () => config() !== ordered);
      expect(config()).toBe(
        ordered.replace('    Port 2222', '    Port 2200').replace('    User admin', '    User deploy'),
      );
    },
  );
});
