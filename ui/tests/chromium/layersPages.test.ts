// The dialogs and menus of the other connection pages in front of everything at both window
// sizes, in both themes and languages (tests/support/layers.ts).
import { inject } from 'vitest';

import { before, describeTours, dialogOf, everyOverlay, nav } from '../support/layers';
import { useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

describeTours(browser, url, {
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
});
