// The keychain, snippets, known hosts and logs pages on the demo preview in Chromium: a snippet
// saved and run in a new terminal, the run logged, a key made with a free name, a host key
// forgotten.
import { describe, expect, inject, it } from 'vitest';

import { demoCalls as calls, openDemoPage, useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

describe('connections pages on the demo preview', () => {
  it('saves a snippet, runs it in a new terminal and lists the run in the log', async () => {
    const page = await openDemoPage(browser(), url, { locale: 'en-US' });
    await page.getByRole('button', { name: 'Snippets', exact: true }).click();
    await page.getByRole('button', { name: 'New snippet' }).click();
    const editor = page.getByRole('dialog', { name: 'New snippet' });
    await editor.getByRole('textbox', { name: 'Name' }).fill(' Uptime ');
    await editor.getByRole('textbox', { name: 'Command' }).fill('uptime\n');
    await editor.getByRole('button', { name: 'staging', exact: true }).click();
    await editor.getByRole('button', { name: 'Save' }).click();
    await page.locator('.notice', { hasText: 'Snippet “Uptime” added' }).waitFor();
    expect((await calls(page, 'snippets_save')).at(-1)!.snippet).toMatchObject({
      id: '',
      name: 'Uptime',
      command: 'uptime',
      hosts: ['staging'],
    });

    const card = page.locator('[data-snippet]', { hasText: 'Uptime' });
    await card.getByRole('button', { name: 'Run' }).click();
    // Only the snippet's host is offered for a new terminal.
    await expect.poll(() => page.getByRole('menuitem', { name: /prod-1|backup/ }).count()).toBe(0);
    await page.getByRole('menuitem', { name: 'staging' }).click();
    const trust = page.getByRole('dialog', { name: /^First connection to / });
    await trust.getByRole('button', { name: 'Trust and connect' }).click();
    await page.getByRole('tab', { name: 'staging', exact: true }).waitFor();
    await expect
      .poll(async () => (await calls(page, 'ssh_terminal_write')).map((write) => write.data))
      .toContainEqual('uptime\r');
    await page.locator('.xterm-rows', { hasText: 'uptime' }).waitFor();

    await page.getByRole('tab', { name: 'Connections' }).click();
    await page.getByRole('button', { name: /^Logs/ }).click();
    await page.getByRole('list', { name: 'Log entries' }).getByText('staging').first().waitFor();
  });

  it('proposes a free key name, shows the made key, and forgets a host key', async () => {
    const page = await openDemoPage(browser(), url, { locale: 'en-US' });
    await page.getByRole('button', { name: 'Keychain', exact: true }).click();
    await page.getByRole('button', { name: 'Create key' }).click();
    const dialog = page.getByRole('dialog', { name: 'New SSH key' });
    await expect.poll(() => dialog.getByRole('textbox', { name: 'File name' }).inputValue()).toBe('id_ed25519_2');
    await dialog.getByRole('button', { name: 'Create key' }).click();
    await page.getByRole('dialog', { name: 'Key id_ed25519_2 created' }).getByRole('button', { name: 'Done' }).click();
    await page.locator('[data-key="id_ed25519_2"][data-highlight]').waitFor();

    await page.getByRole('button', { name: 'Known Hosts', exact: true }).click();
    const mine = page.getByRole('region', { name: 'Accepted in the app' });
    await mine.getByText('203.0.113.10').waitFor();
    await mine.getByRole('button', { name: 'Forget key' }).click();
    await page
      .getByRole('dialog', { name: 'Forget the server key?' })
      .getByRole('button', { name: 'Forget key' })
      .click();
    await page.locator('.notice', { hasText: 'Key forgotten' }).waitFor();
    // It was the demo's only entry.
    await page.getByText('No keys yet').waitFor();
  });
});
