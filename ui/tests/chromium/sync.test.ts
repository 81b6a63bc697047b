// Sync on the demo preview in Chromium: setting up the vault with the one showing of the recovery
// phrase (taken off the clipboard again), the devices, locking and unlocking with a pasted
// numbered phrase, and deleting the vault.
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';

import { artifactPath, openDemoPage, useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

async function openSignedIn(): Promise<Page> {
  const page = await openDemoPage(browser(), url, { locale: 'en-US', permissions: ['clipboard-read', 'clipboard-write'] });
  await page.evaluate(() => window.__PEL_TEST__.workspace.openSettings('account'));
  await page.getByRole('button', { name: 'Sign in with browser' }).click();
  await page.getByRole('dialog', { name: 'Sign in to Pellmora' }).waitFor({ state: 'detached' });
  // The account card's way in.
  await page.locator('.account-card').getByRole('button', { name: 'Sync', exact: true }).click();
  await page.getByRole('heading', { name: 'Sync is not set up' }).waitFor();
  return page;
}

function noticeTexts(page: Page): Promise<string[]> {
  return page.evaluate(() => window.__PEL_TEST__.notices().map((notice) => notice.text));
}

const clipboardText = (page: Page) => page.evaluate(() => navigator.clipboard.readText());

describe('sync', () => {
  it('sets up the vault, shows the phrase once, locks and unlocks with it, and deletes the vault', async () => {
    const page = await openSignedIn();
    await page.getByText('How sync works').waitFor();
    await page.screenshot({ path: artifactPath('chromium-sync-no-vault.png') });

    await page.getByRole('button', { name: 'Set up sync' }).click();
    const setup = page.getByRole('dialog', { name: 'Set up sync' });
    await setup.getByLabel('Sync password').fill('qwerty12');
    await setup.getByRole('button', { name: 'Create vault' }).click();
    await setup.getByText('The password is too simple — make it longer or add words.').waitFor();
    await setup.getByLabel('Sync password').fill('violet tundra mosaic');
    await setup.getByLabel('Repeat password').fill('violet tundra mosaic');
    await setup.getByRole('button', { name: 'Create vault' }).click();

    const phraseDialog = page.getByRole('dialog', { name: 'Recovery phrase' });
    await phraseDialog.getByRole('listitem').nth(23).waitFor();
    const words = await phraseDialog.getByRole('listitem').allTextContents();
    expect(words).toHaveLength(24);
    const phrase = words.map((word) => word.split(' ').pop()).join(' ');
    await phraseDialog.getByRole('button', { name: 'Copy phrase' }).click();
    await phraseDialog.getByText('Paste it into a password manager and clear the clipboard.').waitFor();
    expect(await clipboardText(page)).toBe(phrase);
    await page.screenshot({ path: artifactPath('chromium-sync-phrase.png') });
    await page.keyboard.press('Escape');
    expect(await phraseDialog.isVisible()).toBe(true);
    await phraseDialog.getByLabel('I have saved the recovery phrase in a safe place').check();
    await phraseDialog.getByRole('button', { name: 'Done' }).click();
    await phraseDialog.waitFor({ state: 'detached' });
    expect(await noticeTexts(page)).toContain('Sync is on — the first sync is already running');
    await page.getByRole('heading', { name: 'Synced' }).waitFor();
    expect(await clipboardText(page)).toBe('');

    const devices = page.getByRole('list', { name: 'Account devices' }).getByRole('listitem');
    await devices.first().getByText('This computer').waitFor();
    expect(await devices.count()).toBe(3);
    await page.screenshot({ path: artifactPath('chromium-sync-synced.png'), fullPage: true });

    await page.getByRole('button', { name: 'Lock', exact: true }).click();
    await page.getByRole('heading', { name: 'Vault is locked' }).waitFor();
    await page.getByLabel('Sync password').fill('not the password');
    await page.getByRole('button', { name: 'Unlock', exact: true }).click();
    await page.getByRole('alert').getByText('wrong password or recovery phrase').waitFor();
    await page.getByRole('radio', { name: 'Recovery phrase' }).click();
    await page.getByPlaceholder('24 words separated by spaces').fill(phrase.split(' ').map((word, i) => `${i + 1}. ${word}`).join('\n'));
    await page.getByText('Words: 24 of 24').waitFor();
    await page.screenshot({ path: artifactPath('chromium-sync-locked.png') });
    await page.getByRole('button', { name: 'Unlock with phrase' }).click();
    await page.getByRole('heading', { name: 'Synced' }).waitFor();

    await page.getByRole('button', { name: 'Delete…' }).click();
    const reset = page.getByRole('dialog', { name: 'Delete the sync vault?' });
    await reset.getByLabel('To confirm, type DELETE').fill(' delete ');
    await reset.getByRole('button', { name: 'Delete vault' }).click();
    await reset.waitFor({ state: 'detached' });
    expect(await noticeTexts(page)).toContain('Vault deleted. Local files are unchanged.');
    await page.getByRole('heading', { name: 'Sync is not set up' }).waitFor();
  });
});
