// The files view in the real program: small trees in the temporary data folder (GIO's trash
// lives there too) on the left, the test sshd's SFTP side of the same machine on the right.
// Browsing, history, hidden files, type-to-select, the folder watch, transfers both ways,
// permissions, a new folder named like one there, deletes, a cancelled transfer, a copy into its
// own folder and a dropped folder.
import type { ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  statSync,
  truncateSync,
  writeFileSync,
} from 'node:fs';
import { userInfo } from 'node:os';
import { join } from 'node:path';
import { By, Key, type WebDriver, type WebElement } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { en } from '../../src/i18n/dictionaries/en';
import { ru } from '../../src/i18n/dictionaries/ru';
import { artifactPath } from '../support/chromium';
import {
  discardTyped,
  doubleClick,
  inPage,
  inTempHome,
  ProgramDriver,
  started,
  startSshPeer,
  waitFor,
} from '../support/webkit';

const { home, options, remove } = inTempHome('pellmora-files-');
const data = join(home, 'data');
const local = join(data, 'work', 'local');
const remote = join(data, 'work', 'remote');
let driver: ProgramDriver;
let peer: ChildProcess;
let session: WebDriver;

function writeTree(): void {
  for (const folder of ['alpha', 'trail ', 'tree/sub']) mkdirSync(join(local, folder), { recursive: true });
  writeFileSync(join(local, 'alpha', 'inside.txt'), 'inside');
  writeFileSync(join(local, 'beta.txt'), 'beta');
  writeFileSync(join(local, 'gamma.txt'), 'gamma');
  writeFileSync(join(local, 'delta.txt'), 'delta');
  writeFileSync(join(local, '.secret'), 'hidden');
  writeFileSync(join(local, 'tree', 'a.txt'), 'a file');
  writeFileSync(join(local, 'tree', 'sub', 'b.bin'), randomBytes(300_000));
  writeFileSync(join(local, 'trail ', 'found.txt'), 'found');
  // Far too large to be copied before the cancel arrives (sparse: cheap to make, full length to
  // send); the test holds the server while it cancels, so next to nothing reaches it.
  writeFileSync(join(local, 'big.bin'), '');
  truncateSync(join(local, 'big.bin'), 64 * 1024 ** 3);
  for (const folder of ['old/x', 'drop']) mkdirSync(join(remote, folder), { recursive: true });
  writeFileSync(join(remote, 'old', 'x', 'y.txt'), 'y');
  writeFileSync(join(remote, 'setuid.sh'), '#!/bin/sh\n');
  chmodSync(join(remote, 'setuid.sh'), 0o4755);
}

beforeAll(async () => {
  writeTree();
  const started_ = await startSshPeer(['sshd', '--sftp']);
  peer = started_.process;
  mkdirSync(join(home, '.ssh'), { recursive: true });
  writeFileSync(
    join(home, '.ssh', 'config'),
    `Host box\n  HostName 127.0.0.1\n  Port ${started_.ready.port}\n  IdentityFile ${started_.ready.clientKey}\n  IdentitiesOnly yes\n`,
  );
  delete process.env.SSH_AUTH_SOCK;
  driver = await ProgramDriver.start(options);
  session = await driver.session();
  await started(session);
});

afterAll(async () => {
  await session?.quit();
  await driver?.stop();
  peer?.kill('SIGTERM');
  await remove();
});

const pane = (index: number) => `[data-pane="${index}"]`;

async function element(css: string): Promise<WebElement> {
  return waitFor(css, async () => (await session.findElements(By.css(css)))[0]);
}

async function byXpath(xpath: string): Promise<WebElement> {
  return waitFor(xpath, async () => (await session.findElements(By.xpath(xpath)))[0]);
}

// The names of the rendered rows of a pane, exactly as they stand.
function rowNames(index: number): Promise<string[]> {
  return session.executeScript<string[]>(
    `return [...document.querySelectorAll('${pane(index)} [role=row][data-path] .files-name')].map((name) => name.textContent);`,
  );
}

async function waitForRows(index: number, test: (names: string[]) => boolean, what: string): Promise<string[]> {
  return waitFor(what, async () => {
    const names = await rowNames(index);
    return test(names) && names;
  });
}

function row(index: number, name: string): Promise<WebElement> {
  return waitFor(`row ${name}`, async () => {
    for (const candidate of await session.findElements(By.css(`${pane(index)} [role=row][data-path]`))) {
      const text = await candidate.findElement(By.css('.files-name')).getAttribute('textContent');
      if (text === name) return candidate;
    }
    return undefined;
  });
}

// A reload after a change of the folder (the watch) may draw the row again between finding it
// and clicking it: the click is tried again then.
async function select(index: number, name: string): Promise<void> {
  await waitFor(`${name} selected`, async () => {
    try {
      const found = await row(index, name);
      if ((await found.getAttribute('aria-selected')) !== 'true') await found.click();
      return (await (await row(index, name)).getAttribute('aria-selected')) === 'true';
    } catch (error) {
      if ((error as Error).name === 'StaleElementReferenceError') return false;
      throw error;
    }
  });
}

async function press(...keys: string[]): Promise<void> {
  await session
    .actions()
    .sendKeys(...keys)
    .perform();
}

async function withControl(key: string): Promise<void> {
  await session.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
}

// Through the path bar's field: Ctrl+L on the list, the text as typed, Enter.
async function goTo(index: number, path: string): Promise<void> {
  await (await element(`${pane(index)} [role=grid]`)).click();
  await withControl('l');
  const field = await element(`${pane(index)} .files-path-input`);
  await session.executeScript('arguments[0].value = arguments[1];', field, path);
  await field.sendKeys(Key.ENTER);
  await waitFor(`pane ${index} at ${path}`, async () => (await currentPath(index)) === path);
}

function currentPath(index: number): Promise<string> {
  return session.executeScript<string>(
    `const crumbs = [...document.querySelectorAll('${pane(index)} .files-crumb-button')].map((crumb) => crumb.textContent);
     return crumbs.length ? (crumbs[0] === '/' ? '/' + crumbs.slice(1).join('/') : crumbs.join('/')) : '';`,
  );
}

// Runs `body`, which switches the page's language and theme, and puts back the user's choices
// afterwards, however it ends.
async function keepingLanguageAndTheme(body: () => Promise<void>): Promise<void> {
  const chosen = await session.executeScript<[string, string]>(
    'return [window.__PEL_TEST__.language.get().preference, window.__PEL_TEST__.appearance.get().preference];',
  );
  try {
    await body();
  } finally {
    await inPage(
      session,
      `await window.__PEL_TEST__.language.setPreference(arguments[0]);
       window.__PEL_TEST__.appearance.setPreference(arguments[1]);`,
      ...chosen,
    );
  }
}

const transfers = () =>
  inPage<{ title: string; state: string; id: number | null }[]>(
    session,
    `const page = window.__PEL_TEST__.workspace;
     return page.get().transfers.map((job) => ({ title: page.transferTitle(job.request), state: job.state, id: job.id }));`,
  );

// The test sshd's sftp-server processes, one for each SFTP channel the program has open.
function sftpServers(): number[] {
  const found: number[] = [];
  const waiting = [peer.pid!];
  while (waiting.length > 0) {
    const pid = waiting.pop()!;
    let children: number[];
    try {
      children = readdirSync(`/proc/${pid}/task`).flatMap((task) =>
        readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(/\s+/).filter(Boolean).map(Number),
      );
    } catch {
      continue; // ended meanwhile
    }
    for (const child of children) {
      waiting.push(child);
      try {
        if (readFileSync(`/proc/${child}/comm`, 'utf8').trim() === 'sftp-server') found.push(child);
      } catch {
        // ended meanwhile
      }
    }
  }
  return found;
}

async function transferEnded(title: RegExp): Promise<string> {
  return waitFor(`transfer ${title}`, async () => {
    const job = (await transfers()).findLast((item) => title.test(item.title));
    return job && ['done', 'failed', 'cancelled'].includes(job.state) && job.state;
  });
}

describe('the files view in the real program', () => {
  it('browses this computer: the first watch, hidden files, history, type-to-select and a folder with a trailing blank', async () => {
    await (await byXpath('//*[@role="tab"][.="SFTP"]')).click();
    await waitForRows(0, (names) => names.includes('data'), 'the home folder');
    await waitForRows(1, (names) => names.includes('data'), 'the home folder on the right');
    // Both panes watch the home folder, one of them through the program's first watch (id 0).
    await select(0, 'data');
    writeFileSync(join(home, 'made-elsewhere.txt'), 'x');
    await waitForRows(0, (names) => names.includes('made-elsewhere.txt'), 'the new file listed by itself');
    await waitForRows(1, (names) => names.includes('made-elsewhere.txt'), 'the new file listed on the right');
    expect(await (await row(0, 'data')).getAttribute('aria-selected')).toBe('true');

    await goTo(0, local);
    expect(await rowNames(0)).toEqual(['alpha', 'trail ', 'tree', 'beta.txt', 'big.bin', 'delta.txt', 'gamma.txt']);
    await (await element(`${pane(0)} [aria-label="Show hidden files"]`)).click();
    await waitForRows(0, (names) => names.includes('.secret'), 'the hidden file');
    expect(await session.executeScript('return localStorage.getItem("pel-desktop:files:show-hidden");')).toBe('true');
    await (await element(`${pane(0)} [aria-label="Hide hidden files"]`)).click();
    await waitForRows(0, (names) => !names.includes('.secret'), 'the hidden file gone');

    await doubleClick(session, () => row(0, 'alpha'));
    await waitForRows(0, (names) => names.join() === 'inside.txt', 'alpha');
    await (await element(`${pane(0)} [aria-label="Back"]`)).click();
    await waitForRows(0, (names) => names.includes('gamma.txt'), 'back in the folder');
    await (await element(`${pane(0)} [aria-label="Forward"]`)).click();
    await waitForRows(0, (names) => names.join() === 'inside.txt', 'forward into alpha');
    await (await element(`${pane(0)} [aria-label="Back"]`)).click();
    await waitForRows(0, (names) => names.includes('gamma.txt'), 'back again');

    await (await element(`${pane(0)} [role=grid]`)).click();
    await press('g', 'a');
    await waitFor(
      'gamma.txt selected by typing',
      async () => (await (await row(0, 'gamma.txt')).getAttribute('aria-selected')) === 'true',
    );

    await goTo(0, join(local, 'trail '));
    await waitForRows(0, (names) => names.join() === 'found.txt', 'the folder with a trailing blank');
    await goTo(0, local);
  });

  it('lists the remote home on the right, then copies, moves and sets permissions there', async () => {
    await (await element(`${pane(1)} [aria-label="File source: This computer"]`)).click();
    await (await byXpath('//*[@role="menuitem"][.//*[.="box"]]')).click();
    const trust = await byXpath('//*[@role="dialog"]//button[.="Trust and connect"]');
    await trust.click();
    await waitFor('the remote home', async () => (await currentPath(1)) === userInfo().homedir);
    await goTo(1, remote);
    await waitForRows(1, (names) => names.includes('setuid.sh'), 'the remote folder');

    // F5: a local tree to the remote folder, bytes equal.
    await select(0, 'tree');
    await press(Key.F5);
    expect(await transferEnded(/“tree”/)).toBe('done');
    expect(
      readFileSync(join(remote, 'tree', 'sub', 'b.bin')).equals(readFileSync(join(local, 'tree', 'sub', 'b.bin'))),
    ).toBe(true);
    await waitForRows(1, (names) => names.includes('tree'), 'the copy listed on the right');

    // F6: moved, and both panes list their folders again.
    await select(0, 'gamma.txt');
    await press(Key.F6);
    expect(await transferEnded(/“gamma\.txt”/)).toBe('done');
    await waitForRows(0, (names) => !names.includes('gamma.txt'), 'gamma gone on the left');
    await waitForRows(1, (names) => names.includes('gamma.txt'), 'gamma on the right');
    expect(existsSync(join(local, 'gamma.txt'))).toBe(false);

    // Permissions keep the set-user-id bit.
    await select(1, 'setuid.sh');
    // The menu opens from the event: the driver's own context click leaves its right button
    // down, so that every later press would be a chorded one, without a pointerdown.
    await session.executeScript(
      `const box = arguments[0].getBoundingClientRect();
       arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, button: 2, clientX: box.left + 20, clientY: box.top + 10 }));`,
      await row(1, 'setuid.sh'),
    );
    await (await byXpath('//*[@role="menuitem"][.//*[.="Permissions…"]]')).click();
    const ownerWrite = await element('[role=dialog] input[aria-label="Owner: write"]');
    expect(await (await element('[role=dialog] .permissions-row input')).getAttribute('value')).toBe('755');
    await ownerWrite.click();
    await (await byXpath('//*[@role="dialog"]//button[.="Apply"]')).click();
    await waitFor('mode 4555', async () => (statSync(join(remote, 'setuid.sh')).mode & 0o7777) === 0o4555);
  });

  it('scrolls neither list sideways at the window’s smallest size, a remote empty folder on the right', async () => {
    await goTo(1, join(remote, 'drop'));
    await waitForRows(1, (names) => names.length === 0, 'the empty remote folder');
    const before = await session.manage().window().getRect();
    await session.manage().window().setRect({ width: 960, height: 600 });
    await keepingLanguageAndTheme(async () => {
      await waitFor('the smallest size', () =>
        session.executeScript<boolean>('return window.innerWidth === 960 && window.innerHeight === 600;'),
      );
      for (const [language, theme] of [
        ['en', 'light'],
        ['en', 'dark'],
        ['ru', 'light'],
        ['ru', 'dark'],
      ]) {
        await inPage(
          session,
          `const hooks = window.__PEL_TEST__;
           await hooks.language.setPreference(arguments[0]);
           hooks.appearance.setPreference(arguments[1]);
           await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));`,
          language,
          theme,
        );
        const lists = await session.executeScript<{ scroll: number; client: number; columns: number }[]>(
          `return [...document.querySelectorAll('.files-list')].map((list) => ({
             scroll: list.scrollWidth,
             client: list.clientWidth,
             columns: list.querySelectorAll('.files-head [role=columnheader]').length,
           }));`,
        );
        // The host's pane has its permissions column.
        expect(lists.map((list) => list.columns)).toEqual([3, 4]);
        for (const list of lists) expect(list.scroll).toBeLessThanOrEqual(list.client);
        writeFileSync(
          artifactPath(`webkit-files-960-${language}-${theme}.png`),
          await session.takeScreenshot(),
          'base64',
        );
      }
    }).finally(async () => {
      await session.manage().window().setRect(before);
      await goTo(1, remote);
    });
  });

  it('refuses a new folder named like one there with one message on the name field, the same on both sides', async () => {
    await keepingLanguageAndTheme(async () => {
      for (const [language, theme, dictionary] of [
        ['en', 'dark', en],
        ['ru', 'light', ru],
      ] as const) {
        await inPage(
          session,
          `const hooks = window.__PEL_TEST__;
           await hooks.language.setPreference(arguments[0]);
           hooks.appearance.setPreference(arguments[1]);`,
          language,
          theme,
        );
        for (const [index, side, folder, taken] of [
          [0, 'local', local, 'alpha'],
          [1, 'remote', remote, 'drop'],
        ] as const) {
          const before = readdirSync(folder).sort();
          await (await element(`${pane(index)} [role=grid]`)).click();
          await session
            .actions()
            .keyDown(Key.CONTROL)
            .keyDown(Key.SHIFT)
            .sendKeys('n')
            .keyUp(Key.SHIFT)
            .keyUp(Key.CONTROL)
            .perform();
          const field = await element('[role=dialog] input.input');
          await waitFor('the new folder name selected', () =>
            session.executeScript<boolean>('return document.activeElement === arguments[0];', field),
          );
          const offered = (await field.getAttribute('value')) ?? '';
          await field.sendKeys(Key.END, ...Array<string>(offered.length).fill(Key.BACK_SPACE), taken, Key.ENTER);
          const line = await waitFor(`the refusal on the ${side} side`, async () => {
            const lines = await session.executeScript<string[]>(
              'return [...document.querySelectorAll("[role=dialog] .error-line")].map((line) => line.textContent);',
            );
            return lines.length > 0 && lines;
          });
          expect(line).toEqual([dictionary.errors.kinds.alreadyExists]);
          expect(await field.getAttribute('aria-invalid')).toBe('true');
          expect(await session.executeScript('return document.activeElement === arguments[0];', field)).toBe(true);
          expect(readdirSync(folder).sort()).toEqual(before);
          // The refusal as drawn, not the frame before it.
          await inPage(
            session,
            'await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));',
          );
          writeFileSync(
            artifactPath(`webkit-files-name-taken-${side}-${language}-${theme}.png`),
            await session.takeScreenshot(),
            'base64',
          );
          // The typed name is input the dialog would lose: Escape asks first.
          await field.sendKeys(Key.ESCAPE);
          await discardTyped(session, dictionary.forms.discard.discard);
          await waitFor(
            'the dialog closed',
            async () => (await session.findElements(By.css('[role=dialog]'))).length === 0,
          );
        }
      }
    });
  });

  it('deletes a remote tree for good and moves a local file to the trash', async () => {
    await select(1, 'old');
    await press(Key.DELETE);
    await (await byXpath('//*[@role="dialog"]//button[.="Delete permanently"]')).click();
    await waitFor('the remote tree gone', async () => !existsSync(join(remote, 'old')));
    await waitForRows(1, (names) => !names.includes('old'), 'old gone on the right');

    await select(0, 'beta.txt');
    await press(Key.DELETE);
    await waitFor('beta in the trash', async () => existsSync(join(data, 'Trash', 'files', 'beta.txt')));
    expect(existsSync(join(local, 'beta.txt'))).toBe(false);
  });

  it('cancels a large transfer without a log line, pastes a copy into its own folder and copies a dropped folder', async () => {
    await select(0, 'big.bin');
    await press(Key.F5);
    // The row shows "running" as soon as the scan's event arrives, which may come before the
    // start's answer; only a job with its id can be cancelled.
    await waitFor('the copy of big.bin running with its id', async () =>
      (await transfers()).some((job) => job.title.includes('“big.bin”') && job.state === 'running' && job.id !== null),
    );
    // The server is held from here until the cancel has been clicked: however slowly the click
    // comes, the copy stays under way and no more of it piles up on the disk.
    const held = sftpServers();
    expect(held.length).toBeGreaterThan(0);
    for (const pid of held) process.kill(pid, 'SIGSTOP');
    try {
      await (await element('.transfers [data-state="running"] [aria-label="Cancel transfer"]')).click();
    } finally {
      for (const pid of held) process.kill(pid, 'SIGCONT');
    }
    expect(await transferEnded(/“big\.bin”/)).toBe('cancelled');
    expect(readdirSync(remote).filter((name) => name.includes('big'))).toEqual([]);
    await element('.transfers [data-state="cancelled"]');
    expect(await (await element('.transfers [data-state="cancelled"] .transfer-status')).getText()).toBe('Cancelled');
    const log = await inPage<string[]>(
      session,
      'return window.__PEL_TEST__.workspace.get().log.map((entry) => entry.message);',
    );
    expect(log.some((line) => line.includes('big.bin'))).toBe(false);

    await select(0, 'delta.txt');
    await withControl('c');
    await withControl('v');
    await waitFor(
      'a second delta',
      async () => readdirSync(local).filter((name) => name.startsWith('delta')).length === 2,
    );
    await waitForRows(0, (names) => names.filter((name) => name.startsWith('delta')).length === 2, 'the copy listed');

    // A folder dropped from the desktop onto the remote "drop" row lands inside it.
    const [x, y] = await session.executeScript<[number, number]>(
      `const box = [...document.querySelectorAll('${pane(1)} [role=row][data-path]')].find((item) => item.querySelector('.files-name').textContent === 'drop').getBoundingClientRect();
       return [box.left + box.width / 2, box.top + box.height / 2];`,
    );
    for (const phase of ['enter', 'over', 'drop']) {
      await inPage(
        session,
        'return window.__PELLMORA__.invoke("test_drop_files", { phase: args[0], paths: [args[1]], x: args[2], y: args[3] });',
        phase,
        join(local, 'alpha'),
        x,
        y,
      );
    }
    await waitFor('the dropped folder copied', async () => existsSync(join(remote, 'drop', 'alpha', 'inside.txt')));
    writeFileSync(artifactPath('webkit-files.png'), await session.takeScreenshot(), 'base64');
  });
});
