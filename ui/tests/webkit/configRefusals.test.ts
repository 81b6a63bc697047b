// ~/.ssh/config in the real program, in both languages and themes, when the page or the core
// refuses something: the host drawer saves nothing while a field shows a problem, and a file the
// core cannot read gets one reason on the hosts page and in the editor, with no claim about hosts
// that were not read.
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

  it.each([
    ['ru', 'light', 'a NUL', Buffer.from('Host box\n  HostName 127.0.0.1\0\n', 'latin1'), 'holds a NUL character', ru],
    ['ru', 'dark', 'not UTF-8', Buffer.from('Host b\xf6x\n', 'latin1'), 'is not UTF-8 text', ru],
    ['en', 'light', 'a NUL', Buffer.from('Host \0\n', 'latin1'), 'holds a NUL character', en],
    ['en', 'dark', 'not UTF-8', Buffer.from('Host \xff\n', 'latin1'), 'is not UTF-8 text', en],
  ] as const)(
    '%s, %s theme: a file with %s gets one reason on the hosts page and in the editor',
    async (language, theme, _fault, bytes, tail, dictionary) => {
      const t = dictionary as Dictionary;
      await look(language, theme);
      // A group kept in hosts-meta.json, which no host of the unread file can be in.
      await inPage(
        session,
        `const { api } = window.__PEL_TEST__;
         const doc = await api.hostsMetaApi.get();
         if (doc.groups.length === 0) await api.hostsMetaApi.setGroups([{ id: '', name: 'prod', color: null }]);`,
      );
      const reload = () => click(session, `${shown}//button[@aria-label=${text(t.hosts.toolbar.reload)}]`);
      await click(session, `//button[@data-page="hosts"]`);
      writeFileSync(configPath, original);
      const box = `${shown}//*[@role="group"][starts-with(@aria-label, "box, ")]`;
      await reload();
      await element(session, box);
      writeFileSync(configPath, bytes);
      await reload();
      await waitFor('the hosts read again', async () => (await session.findElements(By.xpath(box))).length === 0);
      const cause = tail === 'holds a NUL character' ? t.errors.causes.textHasNul : t.errors.causes.textNotUtf8;
      const reason = formatMessage(language, t.config.unread, { reason: cause });
      const detail = `${configPath} ${tail}`;
      const banner = await session.findElement(By.xpath(`${shown}//*[contains(@class,"warning-box")]`));
      expect(await banner.findElement(By.css('.error-line')).getText()).toBe(reason);
      // The core's own words stay under the reason, to copy.
      await banner.findElement(By.xpath(`.//*[.=${text(detail)}]`));
      await element(session, `${shown}//*[.=${text(t.hosts.unread.title)}]`);
      const page = await element(session, shown);
      expect(await page.getText()).not.toContain(t.hosts.allGrouped);
      expect(await page.findElements(By.id('hosts-groups-heading'))).toHaveLength(0);
      await screenshot(`webkit-config-unread-hosts-${language}-${theme}.png`);

      await click(session, `${shown}//button[@aria-label=${text(t.hosts.toolbar.moreAdd)}]`);
      await click(session, `//*[@role="menuitem"][normalize-space(.)=${text(t.hosts.toolbar.openConfig)}]`);
      // The editor stays made between visits: it reads the file again on request.
      const editor = `${shown}//*[contains(@class,"config-editor")]`;
      const readAgain = `${editor}//button[.=${text(t.common.retry)} or @aria-label=${text(t.config.editor.reload)}]`;
      await click(session, readAgain);
      const line = await element(session, `${editor}//*[contains(@class,"error-line")][../*[.=${text(detail)}]]`);
      expect(await line.getText()).toBe(reason);
      await screenshot(`webkit-config-unread-editor-${language}-${theme}.png`);
    },
  );
});
