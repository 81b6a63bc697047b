// The Windows Terminal page on the demo preview in Chromium: with a Windows agent a profile is
// created for a host with an emoji found by search (the emoji data arriving only when the picker
// opens), opened and deleted; with a Linux agent nothing of it shows and no wt command is sent.
import { describe, expect, inject, it } from 'vitest';

import { artifactPath, demoCalls, openDemoPage, useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

const WINDOWS_AGENT =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36';
const LINUX_AGENT =
  'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36';

describe('Windows Terminal on the demo preview', () => {
  it('creates a profile for a host with an emoji, opens it and deletes it', async () => {
    const page = await openDemoPage(browser(), url, { locale: 'en-US', userAgent: WINDOWS_AGENT });
    const emojiRequests: string[] = [];
    page.on('request', (request) => {
      if (/compact/.test(request.url())) emojiRequests.push(request.url());
    });
    await page.getByRole('navigation').getByRole('button', { name: 'Windows Terminal' }).click();
    await page.getByText('No Windows Terminal profiles yet').waitFor();
    await page.locator('.wt-host-buttons').getByRole('button', { name: 'backup', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'New Windows Terminal profile' });
    await expect.poll(() => dialog.getByLabel('Host').inputValue()).toBe('backup');
    expect(emojiRequests).toEqual([]);

    await dialog.getByRole('button', { name: /^Icon .*, change$/ }).click();
    await page.getByRole('searchbox', { name: 'Search emoji' }).fill('rocket');
    await page.getByRole('button', { name: 'rocket', exact: true }).click();
    expect(emojiRequests.length).toBeGreaterThan(0);
    await dialog.getByRole('button', { name: 'Icon 🚀, change' }).waitFor();
    await page.screenshot({ path: artifactPath('wt-editor.png') });
    await dialog.getByRole('button', { name: 'Create profile' }).click();
    await dialog.waitFor({ state: 'detached' });
    const saved = await demoCalls(page, 'wt_profile_save');
    expect(saved.at(-1)!.profile).toMatchObject({
      id: null,
      name: 'backup',
      kind: 'ssh',
      host: 'backup',
      icon: '🚀',
      commandline: null,
    });

    const card = page.locator('.wt-card');
    await card.locator('.wt-card-name', { hasText: 'backup' }).waitFor();
    await page.screenshot({ path: artifactPath('wt-page.png') });
    await card.getByRole('button', { name: 'Open in WT' }).click();
    await expect.poll(async () => (await demoCalls(page, 'wt_open')).length).toBe(1);
    const id = (await demoCalls(page, 'wt_open'))[0].id;

    await card.getByRole('button', { name: 'More actions for backup' }).click();
    await page.getByRole('menuitem', { name: 'Delete profile' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Delete profile' }).click();
    await page.getByText('No Windows Terminal profiles yet').waitFor();
    expect(await demoCalls(page, 'wt_profile_delete')).toEqual([{ id }]);
  });

  it('shows nothing of it under a Linux agent', async () => {
    const page = await openDemoPage(browser(), url, { locale: 'en-US', userAgent: LINUX_AGENT });
    const hosts = page.locator('.connections-page:not([hidden])');
    await hosts.getByRole('group', { name: /^backup, / }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Terminal theme…' }).waitFor();
    expect(await page.getByRole('menuitem', { name: /Windows Terminal/ }).count()).toBe(0);
    expect(await page.getByRole('navigation').getByRole('button', { name: 'Windows Terminal' }).count()).toBe(0);
    const wtCalls = await page.evaluate(() =>
      (window.__PEL_DEV_MOCK__ as unknown as { calls: { command: string }[] }).calls.filter((call) =>
        call.command.startsWith('wt_'),
      ),
    );
    expect(wtCalls).toEqual([]);
  });
});
