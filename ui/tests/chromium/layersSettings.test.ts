// The settings sections, each opened at its top after the previous one was scrolled to its end, and
// the main menu and About, at both window sizes, in both themes and languages
// (tests/support/layers.ts).
import { expect, inject } from 'vitest';

import { describeTours, everyOverlay } from '../support/layers';
import { useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

describeTours(browser, url, {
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
});
