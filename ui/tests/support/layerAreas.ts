// The areas of the tour of dialogs and menus (tests/support/layers.ts), grouped so that each
// Chromium file of the tour stays short: the hosts page, its menus and the host sheet with its
// two questions; the other connection pages with the settings sections, each of which must open at
// its top after the previous one was scrolled to its end; the files view and a terminal.
import { expect } from 'vitest';

import { before, dialogOf, everyOverlay, nav, sweep, type Area, type Elsewhere, type Tour } from './layers';

// A host's diagnostics open on their page; the tour comes back to the hosts.
function hostElsewhere({ page, d }: Tour): Elsewhere {
  return {
    [d.diag.menu.diagnose]: {
      shows: () =>
        page.locator('.connections-page:not([hidden])').getByRole('heading', { name: d.diag.title, level: 2 }),
      back: () => nav(page, d.connections.nav.hosts),
    },
  };
}

export const hostAreas: Record<string, Area> = {
  // Every trigger of the page, each card's actions button among them.
  async hosts(tour) {
    await everyOverlay(tour, tour.page.locator('#root'), 'hosts', hostElsewhere(tour));
  },

  // A card's right-click menu and the group dialog of the toolbar.
  async 'host menus'(tour) {
    const { page, d, look } = tour;
    const hosts = page.locator('.connections-page:not([hidden])');
    const elsewhere = hostElsewhere(tour);
    const card = hosts.getByRole('group', { name: /^backup, / });
    await sweep(tour, 'hosts, menu of a card', () => card.click({ button: 'right' }), elsewhere);

    await page.getByRole('button', { name: d.hosts.toolbar.moreAdd }).click();
    await page.getByRole('menuitem', { name: d.hosts.toolbar.newGroup }).click();
    await page.getByRole('dialog').waitFor();
    await look('new group');
    await page.keyboard.press('Escape');
  },

  // The host sheet, new and edited, with every drop-down of its form and its two questions.
  async drawer(tour) {
    const { page, d, look } = tour;
    const card = page.locator('.connections-page:not([hidden])').getByRole('group', { name: /^backup, / });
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
};

export const pageAreas: Record<string, Area> = {
  async pages(tour) {
    const { page, d } = tour;
    const main = page.locator('.connections-main');
    await nav(page, d.connections.nav.keychain);
    await everyOverlay(tour, main, 'keychain');
    await dialogOf(tour, main.getByRole('button', { name: d.keys.page.create }).first(), 'keychain, create');
    await dialogOf(tour, main.getByRole('button', { name: d.keys.card.delete }).first(), 'keychain, delete');
    await nav(page, d.connections.nav.snippets);
    await everyOverlay(tour, main, 'snippets');
    await dialogOf(tour, main.getByRole('button', { name: d.snippets.new }), 'snippets, new');
    await dialogOf(tour, main.getByRole('button', { name: before(d.snippets.editNamed) }).first(), 'snippets, edit');
    await dialogOf(
      tour,
      main.getByRole('button', { name: before(d.snippets.deleteNamed) }).first(),
      'snippets, delete',
    );
    await nav(page, d.connections.nav.knownHosts);
    await dialogOf(tour, main.getByRole('button', { name: d.knownHosts.forget }).first(), 'known hosts, forget');
    for (const where of [d.connections.nav.knownHosts, d.connections.nav.diagnostics, d.connections.nav.logs]) {
      await nav(page, where);
      await everyOverlay(tour, main, where);
    }
  },
  async settings(tour) {
    const { page, d, look } = tour;
    await page.getByRole('button', { name: d.shell.menu.label }).click();
    await page.getByRole('menu').waitFor();
    await look('main menu');
    await page.getByRole('menuitem', { name: d.shell.menu.settings }).click();
    for (const section of ['appearance', 'terminal', 'account', 'sync', 'orgs', 'about'] as const) {
      // Leave the previous section scrolled to its end: the next one still opens at its top.
      if (section !== 'appearance')
        await page.locator('.settings-content').evaluate((element) => element.scrollTo(0, element.scrollHeight));
      await page
        .getByRole('navigation', { name: d.settings.nav })
        .getByRole('button', { name: new RegExp(`^${d.settings.sections[section]}`) })
        .click();
      const title = page.getByRole('heading', { name: d.settings.sections[section], level: 2 });
      await title.waitFor();
      expect(await page.locator('.settings-content').evaluate((element) => element.scrollTop)).toBe(0);
      const [top, scrollerTop] = await Promise.all([
        title.evaluate((element) => element.getBoundingClientRect().top),
        page.locator('.settings-content').evaluate((element) => element.getBoundingClientRect().top),
      ]);
      expect(top).toBeGreaterThanOrEqual(scrollerTop);
      await tour.shot(`settings-${section}`);
      await everyOverlay(tour, page.locator('.settings-content'), `settings ${section}`);
    }
    await page.getByRole('button', { name: d.shell.menu.label }).click();
    await page.getByRole('menuitem', { name: d.shell.menu.about }).click();
    await page.getByRole('dialog').waitFor();
    await look('about');
  },
};

export const fileAreas: Record<string, Area> = {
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
    // Two items open a part of the page: the theme and font panel beside the terminal, and the
    // terminal's section of the settings.
    const elsewhere: Elsewhere = {
      [d.terminal.menu.themeAndFont]: {
        shows: () => page.getByRole('complementary', { name: d.terminal.panel.label }),
      },
      [d.terminal.menu.settings]: {
        shows: () => page.getByRole('heading', { name: d.settings.sections.terminal, level: 2 }),
      },
    };
    await everyOverlay(tour, page.locator('.terminal-panel:not([hidden])'), 'terminal', elsewhere);
    await sweep(
      tour,
      'terminal, menu of the text',
      () => page.locator('.terminal-panel:not([hidden]) .xterm').click({ button: 'right' }),
      elsewhere,
    );
    await sweep(
      tour,
      'terminal, menu of its tab',
      () => page.getByRole('tab', { name: 'staging', exact: true }).click({ button: 'right' }),
      elsewhere,
    );
  },
};
