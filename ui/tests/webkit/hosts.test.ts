// The hosts page and terminal appearance in the real program against a test sshd on 127.0.0.1:
// the hosts of ~/.ssh/config, a group made, renamed, given a host and deleted as hosts-meta.json
// records it, the page and layout across a restart, then a host theme chosen from the status bar
// and the font size stepped in the settings with an unknown default theme in the file.
import type { ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key, type WebDriver } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { artifactPath } from '../support/chromium';
import {
  click,
  dialogNamed,
  doubleClick,
  inTempHome,
  ProgramDriver,
  startSshPeer,
  started,
  waitFor,
} from '../support/webkit';

const { home, options, remove } = inTempHome('pellmora-hosts-');
const appData = join(home, 'data', 'net.ternwick.pellmora');
let driver: ProgramDriver;
let peer: ChildProcess;

beforeAll(async () => {
  const sshd = await startSshPeer(['sshd']);
  peer = sshd.process;
  mkdirSync(join(home, '.ssh'), { recursive: true });
  writeFileSync(
    join(home, '.ssh', 'config'),
    `Host box\n  HostName 127.0.0.1\n  Port ${sshd.ready.port}\n  IdentityFile ${sshd.ready.clientKey}\n  IdentitiesOnly yes\n` +
      'Host inner\n  HostName 10.0.0.5\n  ProxyJump box\n',
  );
  delete process.env.SSH_AUTH_SOCK;
  driver = await ProgramDriver.start(options);
});

afterAll(async () => {
  await driver?.stop();
  peer?.kill('SIGTERM');
  await remove();
});

function readJson(name: string): Record<string, unknown> | null {
  const path = join(appData, name);
  return existsSync(path) ? (JSON.parse(readFileSync(path, 'utf8')) as Record<string, unknown>) : null;
}

// Waits until the stored document passes `test`, and answers it.
function stored(name: string, what: string, test: (doc: Record<string, unknown>) => boolean) {
  return waitFor(what, async () => {
    const doc = readJson(name);
    return doc !== null && test(doc) && doc;
  });
}

const card = (alias: string) => `//*[@role="group"][starts-with(@aria-label, "${alias}, ")]`;
const visible = '//*[contains(@class,"connections-page") and not(@hidden)]';

async function menuItem(session: WebDriver, role: string, name: string): Promise<void> {
  await click(session, `//*[@role="${role}"][normalize-space(.)="${name}"]`);
}

async function rightClick(session: WebDriver, xpath: string): Promise<void> {
  const element = await waitFor(xpath, async () => (await session.findElements(By.xpath(xpath)))[0]);
  await session.actions().contextClick(element).perform();
}

async function submit(session: WebDriver, title: RegExp, button: string): Promise<void> {
  const dialog = await dialogNamed(session, title);
  await dialog.findElement(By.xpath(`.//button[.="${button}"]`)).click();
  await waitFor(
    'the dialog to close',
    async () => (await session.findElements(By.css('[role="dialog"]'))).length === 0,
  );
}

describe('the hosts page in the real program', () => {
  it('lists the config, keeps groups in hosts-meta.json, and keeps the page and layout across a restart', async () => {
    let session = await driver.session();
    try {
      await started(session);
      const inner = await waitFor(
        'the ProxyJump host',
        async () => (await session.findElements(By.xpath(card('inner'))))[0],
      );
      writeFileSync(artifactPath('webkit-hosts.png'), await session.takeScreenshot(), 'base64');
      expect(await session.executeScript<string>('return arguments[0].textContent;', inner)).toContain(
        'ProxyJump is not supported yet',
      );
      expect(await inner.findElement(By.xpath('.//button[@aria-label="Open terminal"]')).isEnabled()).toBe(false);
      await doubleClick(session, async () => inner);
      await new Promise((resolve) => setTimeout(resolve, 300));
      expect(await session.findElements(By.css('.terminal-tab'))).toHaveLength(0);

      await click(session, '//button[@aria-label="Other ways to add"]');
      await menuItem(session, 'menuitem', 'New group');
      const created = await dialogNamed(session, /^New group$/);
      const name = await created.findElement(By.css('input:not([type="color"])'));
      expect(await name.getAttribute('value')).toBe('New group');
      await created.findElement(By.xpath('.//*[@role="radio"][@aria-label="Teal"]')).click();
      await submit(session, /^New group$/, 'Create');
      let doc = await stored('hosts-meta.json', 'the new group', (value) => (value.groups as unknown[]).length === 1);
      const [group] = doc.groups as { id: string; name: string; color: string }[];
      expect(group).toMatchObject({ name: 'New group', color: '#12a594' });

      await rightClick(session, `${visible}//*[@data-group="${group.id}"]`);
      await menuItem(session, 'menuitem', 'Rename and color…');
      const renamed = await dialogNamed(session, /^Group$/);
      const field = await renamed.findElement(By.css('input:not([type="color"])'));
      await field.sendKeys(Key.END, ...Array<string>('New group'.length).fill(Key.BACK_SPACE));
      // Lower case: the driver's typing drops Shift.
      await field.sendKeys('lab');
      await submit(session, /^Group$/, 'Save');
      await stored(
        'hosts-meta.json',
        'the renamed group',
        (value) => (value.groups as { name: string }[])[0]?.name === 'lab',
      );

      await rightClick(session, card('box'));
      await click(session, '//*[@role="menuitem"][contains(., "Group")]');
      await menuItem(session, 'menuitemradio', 'lab');
      doc = await stored(
        'hosts-meta.json',
        'box in the group',
        (value) => (value.hosts as Record<string, { group: string }>).box?.group === group.id,
      );
      expect((doc.hosts as Record<string, unknown>).box).toEqual({
        group: group.id,
        tags: [],
        os: null,
        color: null,
        terminalTheme: null,
        notes: '',
      });

      await rightClick(session, `${visible}//*[@data-group="${group.id}"]`);
      await menuItem(session, 'menuitem', 'Delete group…');
      const confirm = await dialogNamed(session, /^Delete group “lab”\?$/);
      expect(await confirm.getText()).toContain('1 host stay where they are');
      await submit(session, /^Delete group “lab”\?$/, 'Delete group');
      // The host's entry was left empty, so the core removed it.
      doc = await stored('hosts-meta.json', 'the group gone', (value) => (value.groups as unknown[]).length === 0);
      expect(doc.hosts).toEqual({});
      await waitFor(
        'box back at the top level',
        async () => (await session.findElements(By.xpath(card('box')))).length === 1,
      );

      await click(session, '//*[@role="radio"][normalize-space(.)="List"]');
      await click(session, '//button[@data-page="forwarding"]');
      await session.quit();

      session = await driver.session();
      await started(session);
      await waitFor(
        'the stored page',
        async () =>
          (await session.findElements(By.xpath('//button[@data-page="forwarding"][@aria-current="page"]'))).length ===
          1,
      );
      await click(session, '//button[@data-page="hosts"]');
      const list = await session.findElement(By.xpath('//*[@role="radio"][normalize-space(.)="List"]'));
      expect(await list.getAttribute('aria-checked')).toBe('true');
      await waitFor(
        'the list row of box',
        async () => (await session.findElements(By.css('.host-row[data-alias="box"]'))).length === 1,
      );
    } finally {
      await session.quit();
    }
  });

  it('draws an unknown default theme as Pellmora Dark, repaints on a host theme and refits on a font step', async () => {
    const defaults = {
      fontFamily: 'JetBrains Mono',
      fontSize: 13,
      lineHeight: 1.2,
      cursorStyle: 'block',
      cursorBlink: true,
      scrollback: 10000,
      statusBar: true,
      statusMetrics: true,
      updatedAt: 0,
    };
    writeFileSync(
      join(appData, 'terminal-settings.json'),
      `${JSON.stringify({ version: 1, theme: 'from-a-newer-version', ...defaults }, null, 2)}\n`,
    );
    const session = await driver.session();
    try {
      await started(session);
      await doubleClick(session, () =>
        waitFor('box', async () => (await session.findElements(By.xpath(`${visible}${card('box')}`)))[0]),
      );
      await submit(session, /^First connection to 127\.0\.0\.1:\d+$/, 'Trust and connect');
      const panel = '.terminal-panel:not([hidden])';
      await waitFor('the shell prompt', async () =>
        session.executeScript<boolean>(
          `return [...document.querySelectorAll('${panel} .xterm-rows > div')].some((row) => /[#$] ?$/.test(row.textContent.trimEnd()));`,
        ),
      );
      const background = () =>
        session.executeScript<string>(
          `return getComputedStyle(document.querySelector('${panel} .xterm-scrollable-element')).backgroundColor;`,
        );
      expect(await background()).toBe('rgb(15, 20, 36)');

      await click(session, '//button[@aria-label="Terminal theme of this host: Pellmora Dark"]');
      await menuItem(session, 'menuitemradio', 'Nord');
      const doc = await stored(
        'hosts-meta.json',
        'the host theme',
        (value) => (value.hosts as Record<string, { terminalTheme: string }>).box?.terminalTheme === 'nord',
      );
      expect((doc.hosts as Record<string, unknown>).box).toMatchObject({ terminalTheme: 'nord' });
      await waitFor('the Nord background', async () => (await background()) === 'rgb(46, 52, 64)');

      const rows = () =>
        session.executeScript<number>(`return document.querySelectorAll('${panel} .xterm-rows > div').length;`);
      const rowsBefore = await rows();
      await session
        .actions()
        .contextClick(await session.findElement(By.css(`${panel} .terminal-screen`)))
        .perform();
      await menuItem(session, 'menuitem', 'Terminal settings…');
      const checked = await waitFor(
        'the default theme grid',
        async () =>
          (
            await session.findElements(
              By.xpath('//*[@role="radiogroup"][@aria-label="Default terminal theme"]//*[@aria-checked="true"]'),
            )
          )[0],
      );
      expect(await checked.getText()).toContain('Pellmora Dark');
      await click(session, '//*[@role="group"][@aria-label="Font size"]//button[@aria-label="Increase"]');
      const settings = await stored('terminal-settings.json', 'the new font size', (value) => value.fontSize === 14);
      expect(settings.theme).toBe('from-a-newer-version');
      writeFileSync(artifactPath('webkit-terminal-settings.png'), await session.takeScreenshot(), 'base64');
      await click(session, '//*[contains(@class,"terminal-tab-button")][normalize-space(.)="box"]');
      await waitFor('the refit emulator', async () => (await rows()) < rowsBefore);
    } finally {
      await session.quit();
    }
  });
});
