// The Windows Terminal pages in the real program: under WebKit's own (Linux) user agent they do
// not exist and the core is never asked about Windows Terminal; with a Windows user agent the
// real page runs against the real core, a fake local application data tree and a fake wt.exe,
// and the profile it makes, opens and deletes is checked on disk.
import { chmodSync, existsSync, mkdirSync, readFileSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key, type WebDriver } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  click,
  dialogNamed,
  element,
  inTempHome,
  ProgramDriver,
  SHOWN_PAGE as visible,
  started,
  waitFor,
} from '../support/webkit';

const WINDOWS_AGENT = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko)';
const { home, options, remove } = inTempHome('pellmora-wt-');
const local = join(home, 'local');
const settings = join(local, 'Packages', 'Microsoft.WindowsTerminal_8wekyb3d8bbwe', 'LocalState', 'settings.json');
const fakeWt = join(local, 'Microsoft', 'WindowsApps');
const store = join(home, 'data', 'net.ternwick.pellmora', 'wt-profiles.json');
const fragment = join(local, 'Microsoft', 'Windows Terminal', 'Fragments', 'Pellmora', 'pellmora.json');
let driver: ProgramDriver;

beforeAll(async () => {
  mkdirSync(join(home, '.ssh'), { recursive: true, mode: 0o700 });
  writeFileSync(join(home, '.ssh', 'config'), 'Host box\n  HostName 10.0.0.5\n');
  mkdirSync(join(settings, '..'), { recursive: true });
  // One scheme without its colours, which the core reports and skips.
  writeFileSync(settings, JSON.stringify({ profiles: {}, schemes: [{ name: 'Broken', background: '#000000' }] }));
  // Read since: relatime moves the access time of a file read after it was last written.
  utimesSync(settings, 0, statSync(settings).mtime);
  mkdirSync(fakeWt, { recursive: true });
  writeFileSync(
    join(fakeWt, 'wt.exe'),
    '#!/bin/sh\nprintf \'%s\\n\' "$@" > "$(dirname "$0")/args.tmp"\nmv "$(dirname "$0")/args.tmp" "$(dirname "$0")/args"\n',
  );
  chmodSync(join(fakeWt, 'wt.exe'), 0o755);
  driver = await ProgramDriver.start({ ...options, env: { ...options.env, LOCALAPPDATA: local } });
});

afterAll(async () => {
  await driver?.stop();
  await remove();
});

const settingsRead = () => statSync(settings).atimeMs > 0;

async function hostMenu(session: WebDriver): Promise<string[]> {
  await click(session, '//button[@data-page="hosts"]');
  const card = await element(session, `${visible}//*[@role="group"][starts-with(@aria-label, "box, ")]`);
  await session.actions().contextClick(card).perform();
  const items = await waitFor('the host menu', async () => {
    const found = await session.findElements(By.css('[role="menu"] [role="menuitem"]'));
    return found.length > 0 && found;
  });
  const texts = await Promise.all(items.map((item) => item.getText()));
  await session.actions().sendKeys(Key.ESCAPE).perform();
  return texts;
}

describe('Windows Terminal in the real program', () => {
  it('shows nothing of it under the Linux agent and never asks the core', async () => {
    const session = await driver.session();
    try {
      await started(session);
      await waitFor('the stored page', () =>
        session.executeScript<boolean>('localStorage.setItem("connections.page", JSON.stringify("wt")); return true;'),
      );
      await session.navigate().refresh();
      await started(session);
      await waitFor(
        'the hosts page',
        async () =>
          (await session.findElements(By.xpath('//button[@data-page="hosts"][@aria-current="page"]'))).length === 1,
      );
      expect(await session.findElements(By.xpath('//button[@data-page="wt"]'))).toHaveLength(0);
      expect((await hostMenu(session)).filter((text) => text.includes('Windows Terminal'))).toEqual([]);
      expect(settingsRead()).toBe(false);
    } finally {
      await session.quit();
    }
  });

  it('makes, opens and deletes a profile with a Windows agent against the fake tree', async () => {
    const session = await driver.session(['--user-agent', WINDOWS_AGENT]);
    try {
      await started(session);
      await waitFor('the state read', async () => settingsRead());
      expect(await hostMenu(session)).toEqual(expect.arrayContaining(['Create Windows Terminal profile…']));
      await click(session, '//button[@data-page="wt"]');
      const warnings = await element(session, `${visible}//*[@role="status"]`);
      expect(await warnings.getText()).toContain('skipped 1 color scheme(s) with missing or invalid colors');

      await click(session, `${visible}//button[normalize-space(.)="box"]`);
      const editor = await dialogNamed(session, /^New Windows Terminal profile$/);
      // A profile for a host starts with the server icon.
      await editor.findElement(By.xpath('.//button[@aria-label="Icon 🖥, change"]')).click();
      const search = await element(session, '//input[@aria-label="Search emoji"]');
      await search.sendKeys('rocket');
      await click(session, '//*[contains(@class,"emoji-section")][h3[.="Found"]]//button[@aria-label="rocket"]');
      await editor.findElement(By.xpath('.//button[@type="submit"]')).click();

      const saved = await waitFor('the stored profile', async () => {
        if (!existsSync(store)) return undefined;
        const doc = JSON.parse(readFileSync(store, 'utf8')) as {
          profiles: { id: string; icon: string; host: string }[];
        };
        return doc.profiles.length === 1 && doc.profiles[0];
      });
      expect(saved).toMatchObject({ icon: '🚀', host: 'box' });
      // The store is written first, then the fragment.
      const published = await waitFor(
        'the fragment',
        async () =>
          existsSync(fragment) &&
          (JSON.parse(readFileSync(fragment, 'utf8')) as { profiles: { guid: string; icon: string }[] }),
      );
      expect(published.profiles).toEqual([expect.objectContaining({ icon: '🚀' })]);
      const guid = published.profiles[0].guid;

      await click(session, `${visible}//article[contains(@class,"wt-card")]//button[normalize-space(.)="Open in WT"]`);
      const args = await waitFor(
        'the fake wt.exe started',
        async () => existsSync(join(fakeWt, 'args')) && readFileSync(join(fakeWt, 'args'), 'utf8'),
      );
      expect(args.split('\n').slice(0, 3)).toEqual(['new-tab', '--profile', guid]);
      expect(args).toContain('ssh.exe\nbox\n');

      const more = await element(
        session,
        `${visible}//article[contains(@class,"wt-card")]//button[@aria-label="More actions for box"]`,
      );
      // From the keyboard: the driver's click on this trigger arrives without the pointer events
      // the menu opens on.
      await more.sendKeys(Key.ENTER);
      await click(session, '//*[@role="menuitem"][normalize-space(.)="Delete profile"]');
      const confirm = await dialogNamed(session, /^Delete profile “box”\?$/);
      await confirm.findElement(By.xpath('.//button[normalize-space(.)="Delete profile"]')).click();
      // The store is written before the fragment: wait for both. The last profile's fragment is
      // deleted, possibly between a check that it exists and its read: a missing file counts none.
      const profileCount = (file: string) =>
        (JSON.parse(readFileSync(file, 'utf8')) as { profiles: unknown[] }).profiles.length;
      const fragmentCount = () => {
        try {
          return profileCount(fragment);
        } catch (error) {
          if ((error as NodeJS.ErrnoException).code === 'ENOENT') return 0;
          throw error;
        }
      };
      await waitFor('the profile gone', async () => profileCount(store) === 0 && fragmentCount() === 0);
    } finally {
      await session.quit();
    }
  });
});
