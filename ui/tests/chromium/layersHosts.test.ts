// The hosts page's dialogs and menus and the host sheet with its two questions, in front of
// everything at both window sizes, in both themes and languages (tests/support/layers.ts).
import { inject } from 'vitest';

import { before, describeTours, everyOverlay, sweep } from '../support/layers';
import { useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

describeTours(browser, url, {
  async hosts(tour) {
    const { page, d, look } = tour;
    const hosts = page.locator('.connections-page:not([hidden])');
    await everyOverlay(tour, page.locator('#root'), 'hosts');
    const card = hosts.getByRole('group', { name: /^backup, / });
    await sweep(tour, 'hosts, menu of a card', () => card.click({ button: 'right' }));
    await sweep(tour, 'hosts, actions of a card', async () => {
      await card.hover();
      await card.getByRole('button', { name: before(d.hosts.card.more) }).click();
    });

    await page.getByRole('button', { name: d.hosts.toolbar.moreAdd }).click();
    await page.getByRole('menuitem', { name: d.hosts.toolbar.newGroup }).click();
    await page.getByRole('dialog').waitFor();
    await look('new group');
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: d.hosts.toolbar.newHost, exact: true }).click();
    const drawer = page.getByRole('dialog', { name: d.hosts.drawer.newTitle });
    await drawer.getByRole('textbox').first().waitFor();
    await look('drawer, new host');
    await page.keyboard.press('Escape');
    await drawer.waitFor({ state: 'detached' });

    await card.hover();
    await card.getByRole('button', { name: d.hosts.card.edit, exact: true }).click();
    const editor = page.getByRole('dialog', { name: 'backup' });
    await editor.getByRole('textbox').first().waitFor();
    await look('drawer, edit');
    await everyOverlay(tour, editor, 'drawer');
    await editor.getByRole('button', { name: d.config.form.deleteBlock }).click();
    await page.getByRole('alertdialog').waitFor();
    await look('drawer, delete block', true);
    await page.getByRole('alertdialog').getByRole('button', { name: d.common.delete, exact: true }).click();
    await editor.getByRole('button', { name: d.hosts.drawer.restoreBlock }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('alertdialog', { name: d.hosts.drawer.discardTitle }).waitFor();
    await look('drawer, close without saving', true);
    await page.getByRole('button', { name: d.hosts.drawer.discard }).click();
    await editor.waitFor({ state: 'detached' });
  },
});
