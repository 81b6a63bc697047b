// The dialogs and menus of the files view and of a terminal in front of everything at both window
// sizes, in both themes and languages (tests/support/layers.ts).
import { inject } from 'vitest';

import { useChromium } from '../support/chromium';
import { before, describeTours, everyOverlay, sweep } from '../support/layers';

const url = inject('previewUrl');
const browser = useChromium();

describeTours(browser, url, {
  async files(tour) {
    const { page, d } = tour;
    await page.getByRole('tab', { name: d.shell.sftp }).click();
    await page.getByText('Documents').first().waitFor();
    await everyOverlay(tour, page.locator('#root'), 'files');
    await sweep(tour, 'files, menu of an entry', () => page.getByText('Documents').first().click({ button: 'right' }));
  },

  async terminal(tour) {
    const { page, d, look } = tour;
    await page.getByRole('button', { name: d.shell.newTerminal }).click();
    await page.getByRole('option', { name: /staging/ }).click();
    const question = page.getByRole('dialog', { name: before(d.ssh.hostKey.title) });
    await question.waitFor();
    await look('first connection');
    await question.getByRole('button', { name: d.ssh.hostKey.trust }).click();
    await page.locator('.xterm-rows', { hasText: 'Welcome to staging' }).waitFor();
    await everyOverlay(tour, page.locator('.terminal-panel:not([hidden])'), 'terminal');
    await sweep(tour, 'terminal, menu of the text', () =>
      page.locator('.terminal-panel:not([hidden]) .xterm').click({ button: 'right' }),
    );
    await sweep(tour, 'terminal, menu of its tab', () =>
      page.getByRole('tab', { name: 'staging', exact: true }).click({ button: 'right' }),
    );
  },
});
