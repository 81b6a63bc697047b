// A terminal in the real program against a test sshd on 127.0.0.1: a first connection asks to
// trust the host key, then for the key's passphrase (no agent), and the shell runs in the
// emulator at the emulator's size; its end, Reconnect and the server metrics follow.
import type { ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key, type WebDriver } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { artifactPath } from '../support/chromium';
import {
  click,
  dialogNamed,
  inPage,
  inTempHome,
  ProgramDriver,
  startSshPeer,
  started,
  waitFor,
} from '../support/webkit';
import { visibleEmulatorSize } from '../support/xtermSize';

const PASSPHRASE = 'correct horse';
const { home, options, remove } = inTempHome('pellmora-terminal-');
let driver: ProgramDriver;
let peer: ChildProcess;
let clientKey = '';

beforeAll(async () => {
  const started = await startSshPeer(['sshd', '--passphrase', PASSPHRASE]);
  peer = started.process;
  clientKey = started.ready.clientKey;
  mkdirSync(join(home, '.ssh'), { recursive: true });
  writeFileSync(
    join(home, '.ssh', 'config'),
    ['box 127.0.0.1', 'other localhost']
      .map((entry) => entry.split(' '))
      .map(
        ([alias, address]) =>
          `Host ${alias}\n  HostName ${address}\n  Port ${started.ready.port}\n  IdentityFile ${started.ready.clientKey}\n  IdentitiesOnly yes\n`,
      )
      .join(''),
  );
  // No agent: the key's passphrase is asked.
  delete process.env.SSH_AUTH_SOCK;
  driver = await ProgramDriver.start(options);
});

afterAll(async () => {
  await driver?.stop();
  peer?.kill('SIGTERM');
  await remove();
});

const rowsText = (session: WebDriver) =>
  session.executeScript<string[]>(
    'return [...document.querySelectorAll(".terminal-panel:not([hidden]) .xterm-rows > div")].map((row) => row.textContent.trimEnd());',
  );

async function typeLine(session: WebDriver, text: string): Promise<void> {
  const input = await session.findElement(By.css('.terminal-panel:not([hidden]) .xterm-helper-textarea'));
  await input.sendKeys(text, Key.ENTER);
}

// Waits for a row that equals `text` after the row holding `after`.
async function rowAfter(session: WebDriver, after: string, test: (row: string) => boolean): Promise<string> {
  return waitFor(`output after ${after}`, async () => {
    const rows = await rowsText(session);
    const at = rows.findLastIndex((row) => row.includes(after));
    return at !== -1 && rows.slice(at + 1).find(test);
  });
}

// A few MiB: far more than the flow windows, so a page that takes output as fast as it comes
// falls most of it behind.
const LARGE_CAT_BYTES = 16 << 20;
// SSH's receive window (about 1.2 MiB), the core's queue and the page's window, with room.
const MAX_BEHIND = 6 << 20;

describe('a terminal in the real program', () => {
  it('trusts the key, unlocks the client key after a wrong passphrase and runs a shell at the emulator size', async () => {
    const session = await driver.session();
    try {
      await started(session);
      // Every text the CPU item shows, in order.
      await session.executeScript(`
        window.__cpuSeen = [];
        new MutationObserver(() => {
          const text = document.querySelector('[data-metric=cpu]')?.textContent;
          if (text && window.__cpuSeen.at(-1) !== text) window.__cpuSeen.push(text);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
      await click(session, '//*[@aria-label="New terminal"]');
      await click(session, '//*[@role="option"][.//*[.="box"]]');

      const hostKey = await dialogNamed(session, /^First connection to 127\.0\.0\.1:\d+$/);
      await hostKey.findElement(By.xpath('.//button[.="Trust and connect"]')).click();

      let unlock = await dialogNamed(session, /^Key client_protected is protected with a passphrase$/);
      await unlock.findElement(By.css('input')).sendKeys('wrong one');
      await unlock.findElement(By.xpath('.//button[.="Unlock"]')).click();
      unlock = await waitFor('the repeated passphrase dialog', async () => {
        const dialog = await dialogNamed(session, /protected with a passphrase/);
        const alerts = await dialog.findElements(By.css('[role="alert"]'));
        return alerts.length > 0 && dialog;
      });
      expect(await unlock.findElement(By.css('[role="alert"]')).getText()).toBe('Wrong password, try again.');
      expect(await unlock.findElement(By.css('input')).getAttribute('value')).toBe('');
      await unlock.findElement(By.css('input')).sendKeys(PASSPHRASE, Key.ENTER);

      await waitFor('the shell prompt', async () => (await rowsText(session)).some((row) => /[#$] ?$/.test(row)));
      expect(await session.executeScript('return window.__PEL_TEST__ !== undefined')).toBe(true);
      await typeLine(session, 'echo hi');
      await rowAfter(session, 'echo hi', (row) => row === 'hi');

      // CPU needs two samples.
      const cpuSeen = await waitFor('a CPU value', async () => {
        const seen = await session.executeScript<string[]>('return window.__cpuSeen;');
        return seen.some((text) => /^\d+%$/.test(text)) && seen;
      });
      expect(cpuSeen[0]).toBe('—');

      const size = () => session.executeScript<[number, number]>(`return (${visibleEmulatorSize.toString()})();`);
      const [colsBefore, rowsBefore] = await size();
      // The window's smallest size is 960 × 600.
      await session.manage().window().setRect({ width: 960, height: 600 });
      await waitFor('the new size', async () => {
        const [colsNow, rowsNow] = await size();
        return colsNow < colsBefore && rowsNow < rowsBefore;
      });
      await new Promise((resolve) => setTimeout(resolve, 500));
      const [cols, rows] = await size();
      await typeLine(session, 'stty size');
      expect(await rowAfter(session, 'stty size', (row) => /^\d+ \d+$/.test(row))).toBe(`${rows} ${cols}`);
      writeFileSync(artifactPath('webkit-terminal.png'), await session.takeScreenshot(), 'base64');

      await typeLine(session, 'exit 3');
      const ended = await waitFor('the end bar', async () => (await session.findElements(By.css('.terminal-end')))[0]);
      expect(await ended.getText()).toContain('Session ended (code 3)');

      // The SSH session is still open: Reconnect opens a fresh shell under the old output.
      // The bar's arrival refits the emulator above it, so the first clicks may land while the
      // layout still moves.
      await waitFor('Reconnect to take the click', async () => {
        try {
          await ended.findElement(By.xpath('.//button[.="Reconnect"]')).click();
          return true;
        } catch (error) {
          if ((error as Error).name === 'ElementClickInterceptedError') return false;
          throw error;
        }
      });
      await waitFor(
        'the status after Reconnect',
        async () => (await session.findElements(By.css('[data-status="open"]'))).length > 0,
      );
      const again = await inPage<number>(session, 'return document.querySelectorAll(".terminal-end").length;');
      expect(again).toBe(0);
      const rowsNow = await rowsText(session);
      const echoed = rowsNow.findIndex((row) => row.includes('echo hi'));
      expect(echoed).toBeGreaterThanOrEqual(0);
      await waitFor('a new prompt', async () => {
        const current = await rowsText(session);
        const exitAt = current.findIndex((row) => row.includes('exit 3'));
        return current.slice(exitAt + 1).some((row) => /[#$] ?$/.test(row));
      });
    } finally {
      await session.quit();
    }
  });

  it('leaves a cancelled host key without a notice, and shows a changed key with its line', async () => {
    const session = await driver.session();
    try {
      await started(session);
      await click(session, '//*[@aria-label="New terminal"]');
      await click(session, '//*[@role="option"][.//*[.="other"]]');
      await dialogNamed(session, /^First connection to localhost:\d+$/);
      await session.actions().sendKeys(Key.ESCAPE).perform();
      await waitFor(
        'the dialog to close',
        async () => (await session.findElements(By.css('[role="dialog"]'))).length === 0,
      );
      await new Promise((resolve) => setTimeout(resolve, 300));
      expect(await session.findElements(By.css('.notice'))).toHaveLength(0);
      expect(await session.findElements(By.css('.terminal-tab'))).toHaveLength(0);

      // Another key in place of the one trusted for box.
      const knownHosts = join(home, 'data', 'net.ternwick.pellmora', 'known_hosts');
      const lines = readFileSync(knownHosts, 'utf8').split('\n');
      const at = lines.findIndex((line) => line.startsWith('[127.0.0.1]:'));
      const otherKey = readFileSync(`${clientKey}.pub`, 'utf8').split(' ')[1];
      lines[at] = lines[at].replace(/ssh-ed25519 \S+/, `ssh-ed25519 ${otherKey}`);
      writeFileSync(knownHosts, lines.join('\n'));

      await click(session, '//*[@aria-label="New terminal"]');
      await click(session, '//*[@role="option"][.//*[.="box"]]');
      const changed = await dialogNamed(session, /^The key of server box has changed$/);
      expect(await changed.getText()).toContain(`delete line ${at + 1} from ${knownHosts}`);
      writeFileSync(artifactPath('webkit-host-key-changed.png'), await session.takeScreenshot(), 'base64');
      await changed.findElement(By.xpath('.//button[.="Got it"]')).click();
      await waitFor(
        'the dialog to close',
        async () => (await session.findElements(By.css('[role="dialog"]'))).length === 0,
      );
    } finally {
      await session.quit();
    }
  });

  it('logs in to the scripted server by password and by two keyboard-interactive answers, then shows its refused channel', async () => {
    const byPassword = await startSshPeer(['scripted', JSON.stringify({ methods: ['password'], password: 'pw-1' })]);
    const byKeyboard = await startSshPeer([
      'scripted',
      JSON.stringify({
        methods: ['keyboard-interactive'],
        keyboardRounds: [
          {
            name: 'Two steps',
            instruction: 'Answer both',
            prompts: [
              { text: 'Password: ', echo: false },
              { text: 'Code:', echo: true },
            ],
          },
        ],
        keyboardAnswers: ['pw-2', '123456'],
      }),
    ]);
    const config = join(home, '.ssh', 'config');
    const before = readFileSync(config, 'utf8');
    writeFileSync(
      config,
      before +
        `Host scripted-pw\n  HostName 127.0.0.1\n  Port ${byPassword.ready.port}\n  User tester\n` +
        `Host scripted-kbd\n  HostName 127.0.0.1\n  Port ${byKeyboard.ready.port}\n  User tester\n`,
    );
    const session = await driver.session();
    try {
      await started(session);
      const open = async (alias: string) => {
        await click(session, '//*[@aria-label="New terminal"]');
        await click(session, `//*[@role="option"][.//*[.=${JSON.stringify(alias)}]]`);
        const hostKey = await dialogNamed(session, /^First connection to 127\.0\.0\.1:\d+$/);
        await hostKey.findElement(By.xpath('.//button[.="Trust and connect"]')).click();
      };

      await open('scripted-pw');
      const password = await dialogNamed(session, /^Password for tester@127\.0\.0\.1$/);
      await password.findElement(By.css('input[type="password"]')).sendKeys('pw-1', Key.ENTER);
      const ended = await waitFor(
        'the error bar',
        async () => (await session.findElements(By.css('.terminal-panel:not([hidden]) .terminal-end')))[0],
      );
      expect(await ended.getText()).toContain('Reconnect');

      await open('scripted-kbd');
      const keyboard = await dialogNamed(session, /^Two steps$/);
      const inputs = await keyboard.findElements(By.css('input'));
      expect(await Promise.all(inputs.map((input) => input.getAttribute('type')))).toEqual(['password', 'text']);
      await inputs[0].sendKeys('pw-2');
      await inputs[1].sendKeys('123456', Key.ENTER);
      await waitFor('the second tab', async () => (await session.findElements(By.css('.terminal-tab'))).length === 2);
      await waitFor(
        'its error bar',
        async () => (await session.findElements(By.css('.terminal-panel:not([hidden]) .terminal-end'))).length === 1,
      );
    } finally {
      await session.quit();
      byPassword.process.kill('SIGTERM');
      byKeyboard.process.kill('SIGTERM');
      writeFileSync(config, before);
    }
  });

  // The host holds a terminal's output until the page's emulator has taken what came before, so
  // the server is held back too: when the remote `cat` has written its last byte, the emulator
  // is at most the flow windows behind (SSH's, the host's and the page's), where a page that
  // took everything at once would be most of the file behind, buffering it.
  it('keeps a large cat no more than the flow windows ahead of the emulator, to its end', async () => {
    const file = join(home, 'large.txt');
    const finished = join(home, 'cat-finished');
    const lineBytes = 64;
    const lines = LARGE_CAT_BYTES / lineBytes;
    const line = (at: number) => `${String(at).padStart(8, '0')} ${'x'.repeat(lineBytes - 10)}\n`;
    writeFileSync(file, Array.from({ length: lines }, (_, at) => line(at)).join(''));
    const session = await driver.session();
    try {
      await started(session);
      await click(session, '//*[@aria-label="New terminal"]');
      await click(session, '//*[@role="option"][.//*[.="other"]]');
      const hostKey = await dialogNamed(session, /^First connection to localhost:\d+$/);
      await hostKey.findElement(By.xpath('.//button[.="Trust and connect"]')).click();
      const unlock = await dialogNamed(session, /protected with a passphrase/);
      await unlock.findElement(By.css('input')).sendKeys(PASSPHRASE, Key.ENTER);
      await waitFor('the shell prompt', async () => (await rowsText(session)).some((row) => /[#$] ?$/.test(row)));

      await typeLine(session, `cat ${file}; touch ${finished}; echo CAT''DONE`);
      await waitFor('the remote cat to end', async () => existsSync(finished));
      const shown = (await rowsText(session))
        .map((row) => /^(\d{8}) x+$/.exec(row))
        .reduce((last, match) => (match ? Math.max(last, Number(match[1])) : last), -1);
      const behind = (lines - 1 - shown) * lineBytes;
      expect(behind, `the emulator was ${(behind / (1 << 20)).toFixed(1)} MiB behind`).toBeLessThan(MAX_BEHIND);
      await waitFor('the end of the output', async () => (await rowsText(session)).includes('CATDONE'));
    } finally {
      await session.quit();
    }
  });
});
