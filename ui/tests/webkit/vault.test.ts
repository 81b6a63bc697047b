// The sync vault in the real program, on two devices of one user against one fake service: A sets
// sync up through the dialog and gets the recovery phrase, B signs in afterwards and unlocks with
// the phrase, both lock and unlock, A changes the password, lists and revokes B, and deletes the
// vault; a stopped service and a set-up the service fails leave files and the vault as they were.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, type WebDriver } from 'selenium-webdriver';
import { describe, expect, it } from 'vitest';

import { ADA, deviceName, signIn, syncStatus, useSyncDevices, waitForSyncStatus } from '../support/syncDevices';
import {
  button,
  dialogNamed,
  discardTyped,
  element,
  enabled,
  fill,
  noticeShown,
  openSync,
  press,
  retype,
  SHOWN_PAGE,
  shows,
  text,
  textAt,
  waitFor,
} from '../support/webkit';

const devices = useSyncDevices(['A', 'B']);
const homeA = devices.device('A').home;
const homeB = devices.device('B').home;
const a = () => devices.device('A').session();
const b = () => devices.device('B').session();

const PASSWORD = 'violet tundra mosaic lantern';
const NEW_PASSWORD = 'amber harbour quartz meadow';

mkdirSync(join(homeA, '.ssh'), { recursive: true, mode: 0o700 });
writeFileSync(join(homeA, '.ssh', 'config'), 'Host web\n  HostName 127.0.0.1\n  Port 2222\n  User ada\n');

const DIALOG = '//*[@role="dialog"]';
const BANNER = '//section[contains(@class,"sync-banner")]';
const BANNER_TITLE = `${BANNER}//h3[@id="sync-banner-title"]`;
const UNLOCK_FORM = '//form[contains(@class,"unlock-form")]';
const SECURITY = '//section[contains(@class,"sync-security")]';
const dialogPassword = (position: number) => `(${DIALOG}//input[@type="password"])[${position}]`;

// What xclip reads from the display's clipboard; null while nothing is offered.
function clipboard(): string | null {
  try {
    return execFileSync('xclip', ['-o', '-selection', 'clipboard'], {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
      timeout: 5_000,
    });
  } catch {
    return null;
  }
}

// Every file under `dir` with its text, by path below `dir`.
function filesUnder(dir: string): Record<string, string> {
  const found: Record<string, string> = {};
  for (const entry of readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile()) continue;
    const path = join(entry.parentPath, entry.name);
    found[path.slice(dir.length + 1)] = readFileSync(path, 'utf8');
  }
  return found;
}

// The user's vault header as the fake service holds it; null when there is none.
async function vaultOnService(): Promise<unknown> {
  const answer = (await devices.service().control('vault', { user: ADA.id })) as { header: unknown };
  return answer.header;
}

async function errorInline(session: WebDriver, container: string, wanted: string): Promise<void> {
  const line = await textAt(session, `${container}//*[@role="alert"]`);
  expect(line.startsWith(wanted), line).toBe(true);
}

// Sets the vault password up in the open set-up dialog and submits it.
async function submitSetup(session: WebDriver, password: string): Promise<void> {
  await retype(session, dialogPassword(1), password);
  await retype(session, dialogPassword(2), password);
  await press(session, `${DIALOG}${button('Create vault')}`);
}

// Locks the vault on the device, shows the wrong password refused on its field, and unlocks with
// the right one.
async function lockAndUnlock(session: WebDriver, wrong: string, right: string): Promise<void> {
  await openSync(session);
  // The section lays itself out again as the vault's state arrives: a click before that can land
  // where the button was.
  await shows(session, BANNER_TITLE, 'Synced');
  await press(session, `${SECURITY}${button('Lock')}`);
  await noticeShown(session, 'Vault locked on this computer');
  await shows(session, BANNER_TITLE, 'Vault is locked');
  const field = `${UNLOCK_FORM}//input[@type="password"]`;
  await retype(session, field, wrong);
  await press(session, `${UNLOCK_FORM}${button('Unlock')}`);
  await shows(session, `${UNLOCK_FORM}//span[contains(@class,"error-line")]`, 'This is not the sync password.');
  expect(await (await element(session, field)).getAttribute('aria-invalid')).toBe('true');
  expect(await session.findElements(By.xpath(`${UNLOCK_FORM}//*[@role="alert"]`))).toHaveLength(0);
  expect(await syncStatus(session)).toBe('locked');
  await retype(session, field, right);
  await press(session, `${UNLOCK_FORM}${button('Unlock')}`);
  await shows(session, BANNER_TITLE, 'Synced');
}

describe('the sync vault on two devices', () => {
  let phrase = '';

  it('sets sync up on A: a weak password refused on submit, then 24 words that leave the clipboard at "Done"', async () => {
    await signIn(devices, 'A');
    const session = a();
    await waitForSyncStatus(session, 'noVault');
    await openSync(session);
    await shows(session, BANNER_TITLE, 'Sync is not set up');
    await press(session, `${BANNER}${button('Set up sync')}`);
    await dialogNamed(session, /^Set up sync$/);

    await submitSetup(session, 'password');
    await shows(
      session,
      `${DIALOG}//span[contains(@class,"error-line")]`,
      'The password is too simple — make it longer or add words.',
    );
    expect(await vaultOnService()).toBeNull();

    await submitSetup(session, PASSWORD);
    await dialogNamed(session, /^Recovery phrase$/);
    const words = await session.executeScript<string[]>(
      'return [...document.querySelectorAll(".phrase-grid li")].map((item) => item.textContent.replace(/^\\s*\\d+\\s*/, "").trim());',
    );
    expect(words).toHaveLength(24);
    for (const word of words) expect(word).toMatch(/^[a-z]+$/);
    phrase = words.join(' ');
    expect(await vaultOnService()).not.toBeNull();

    await press(session, `${DIALOG}${button('Copy phrase')}`);
    await waitFor('the phrase on the clipboard', async () => clipboard() === phrase);
    const done = `${DIALOG}${button('Done')}`;
    expect(await (await element(session, done)).isEnabled()).toBe(false);
    await press(session, `${DIALOG}//input[@type="checkbox"]`);
    await press(session, done);
    await noticeShown(session, 'Sync is on');
    await shows(session, BANNER_TITLE, 'Synced');
    expect(await session.findElements(By.xpath(DIALOG))).toHaveLength(0);
    await waitFor('the phrase off the clipboard', async () => clipboard() !== phrase);
  });

  it("finds the vault locked on B, signed in afterwards, and unlocks it with the phrase as a numbered list; A's host arrives without a reload", async () => {
    const session = b();
    await session.executeScript('window.__vaultTestPage = "unchanged";');
    await signIn(devices, 'B');
    await waitForSyncStatus(session, 'locked');
    await openSync(session);
    await shows(session, BANNER_TITLE, 'Vault is locked');

    await press(session, `${UNLOCK_FORM}//*[@role="radio"][normalize-space(.)="Recovery phrase"]`);
    const numbered = phrase
      .split(' ')
      .map((word, index) => `${index + 1}. ${word}`)
      .join('\n');
    await fill(session, await element(session, `${UNLOCK_FORM}//textarea`), numbered);
    await shows(
      session,
      `${UNLOCK_FORM}//textarea/following-sibling::span[contains(@class,"hint")]`,
      'Words: 24 of 24',
    );
    await press(session, `${UNLOCK_FORM}${button('Unlock with phrase')}`);
    await shows(session, BANNER_TITLE, 'Synced');

    await session.executeScript(`window.__PEL_TEST__.workspace.showView('connections');`);
    await press(session, '//button[@data-page="hosts"]');
    await element(session, `${SHOWN_PAGE}//*[@role="group"][starts-with(@aria-label, "web, ")]`);
    expect(await session.executeScript('return window.__vaultTestPage;')).toBe('unchanged');
  });

  it('locks B and unlocks it only with the right password, which after A changes it is the new one', async () => {
    await lockAndUnlock(b(), 'not the password', PASSWORD);

    const owner = a();
    await openSync(owner);
    await press(owner, `${SECURITY}${button('Change password')}`);
    await dialogNamed(owner, /^Change sync password$/);
    await retype(owner, dialogPassword(1), PASSWORD);
    await retype(owner, dialogPassword(2), NEW_PASSWORD);
    await retype(owner, dialogPassword(3), NEW_PASSWORD);
    await press(owner, `${DIALOG}${button('Change password')}`);
    await noticeShown(owner, 'Sync password changed. Use the new password on your other devices.');

    await lockAndUnlock(b(), PASSWORD, NEW_PASSWORD);
  });

  it('shows B offline with "Retry" while the service is stopped, files untouched, and syncs on "Retry" once it is back', async () => {
    const session = b();
    await openSync(session);
    await shows(session, BANNER_TITLE, 'Synced');
    const ssh = join(homeB, '.ssh');
    const before = filesUnder(ssh);
    expect(Object.keys(before)).toContain('config');
    const service = devices.service();
    await service.down();
    try {
      await press(session, `${BANNER}${button('Sync now')}`);
      await shows(session, BANNER_TITLE, 'No connection to the service');
      await enabled(session, `${BANNER}${button('Retry')}`);
      expect(filesUnder(ssh)).toEqual(before);
    } finally {
      await service.up();
    }
    await press(session, `${BANNER}${button('Retry')}`);
    await shows(session, BANNER_TITLE, 'Synced');
    expect(filesUnder(ssh)).toEqual(before);
  });

  it('lists A as this computer before B, and B, revoked on A, fails its next sync as revoked', async () => {
    const owner = a();
    await openSync(owner);
    const listed = () =>
      owner.executeScript<{ name: string; badges: string[] }[]>(
        `return [...document.querySelectorAll('.device-list > li .device-name')].map((line) => ({
           name: line.querySelector('[data-selectable]').textContent,
           badges: [...line.querySelectorAll('.badge')].map((badge) => badge.textContent),
         }));`,
      );
    await press(owner, `//section[contains(@class,"sync-devices")]${button('Refresh')}`);
    const before = await waitFor('both devices listed', async () => {
      const found = await listed();
      return found.length === 2 && found;
    });
    expect(before).toEqual([
      { name: deviceName('A'), badges: ['This computer'] },
      { name: deviceName('B'), badges: [] },
    ]);

    const rowOfB = `//ul[contains(@class,"device-list")]/li[.//span[@data-selectable][.=${text(deviceName('B'))}]]`;
    await press(owner, `${rowOfB}${button('Revoke')}`);
    await dialogNamed(owner, new RegExp(`^Revoke “${deviceName('B')}”\\?$`));
    await press(owner, `${DIALOG}${button('Revoke')}`);
    await noticeShown(owner, `Device “${deviceName('B')}” revoked`);
    await waitFor('B shown as revoked', async () => {
      const found = await listed();
      return found[1]?.name === deviceName('B') && found[1].badges.includes('Revoked');
    });

    const session = b();
    await openSync(session);
    await press(session, `${BANNER}${button('Sync now')}`);
    await shows(session, BANNER_TITLE, 'Sync error');
    await errorInline(session, BANNER, 'This device was revoked — sign in again to connect it.');
  });

  it('deletes the vault on A once " delete " is typed, leaving ~/.ssh as it was', async () => {
    const owner = a();
    await openSync(owner);
    const ssh = join(homeA, '.ssh');
    const before = filesUnder(ssh);
    await press(owner, `${SECURITY}${button('Delete…')}`);
    await dialogNamed(owner, /^Delete the sync vault\?$/);
    const confirm = `${DIALOG}${button('Delete vault')}`;
    const word = `${DIALOG}//label//input`;
    // Without the word the button deletes nothing and leads to the field that wants it.
    await press(owner, confirm);
    await shows(owner, `${DIALOG}//span[contains(@class,"error-line")]`, 'Type DELETE to confirm.');
    expect(await (await element(owner, word)).getAttribute('aria-invalid')).toBe('true');
    expect(
      await owner.executeScript('return document.activeElement === arguments[0];', await element(owner, word)),
    ).toBe(true);
    expect(await vaultOnService()).not.toBeNull();
    await retype(owner, word, ' delete ');
    await press(owner, confirm);
    await noticeShown(owner, 'Vault deleted. Local files are unchanged.');
    await shows(owner, BANNER_TITLE, 'Sync is not set up');
    expect(await vaultOnService()).toBeNull();
    expect(filesUnder(ssh)).toEqual(before);
  });

  it('keeps A on the password step with the failure inline when the service answers the set-up with 500', async () => {
    const owner = a();
    await devices.service().control('script', {
      method: 'PUT',
      path: '/api/desktop/sync/vault',
      response: { status: 500, json: { error: { code: 'INTERNAL', message: 'the store is down' } } },
      times: 1,
    });
    await openSync(owner);
    await press(owner, `${BANNER}${button('Set up sync')}`);
    await dialogNamed(owner, /^Set up sync$/);
    await submitSetup(owner, PASSWORD);
    await errorInline(owner, DIALOG, 'Ternwick is unavailable — local files are unchanged.');
    await shows(owner, `${DIALOG}//h2`, 'Set up sync');
    expect(await owner.findElements(By.xpath(dialogPassword(2)))).toHaveLength(1);
    expect(await owner.findElements(By.css('.phrase-grid'))).toHaveLength(0);
    expect(await vaultOnService()).toBeNull();
    expect(await syncStatus(owner)).toBe('noVault');
    // The typed passwords are input the dialog would lose: Cancel asks first.
    await press(owner, `${DIALOG}${button('Cancel')}`);
    await discardTyped(owner);
    await waitFor('the dialog closed', async () => (await owner.findElements(By.xpath(DIALOG))).length === 0);
  });
});
