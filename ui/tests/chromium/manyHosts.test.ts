// The hosts page with a config of thousands of hosts on the demo preview in Chromium, as cards and
// as a list: a window of them is drawn, the search finds one among all of them, scrolling reaches
// the last, the list's columns keep their width while it scrolls, and a focused card outlives
// scrolling it out of sight and takes Tab on from there.
import type { Page } from 'playwright-core';
import { describe, expect, inject, it } from 'vitest';

import type { DemoBackend } from '../../dev/preview/backend';
import { artifactPath, hostRecord, openDemoPage, useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

const COUNT = 8000;
// One alias near the end is far longer than the others: the list's widest name, never drawn at its start.
const LONG_NAME = 'zz-the-one-long-name-of-the-whole-file-eu-west-9';
const aliasOf = (index: number) => (index === COUNT - 7 ? LONG_NAME : `node-${index}`);

async function withManyHosts(page: Page): Promise<void> {
  // Made in the page: handing over thousands of records from here took seconds of the test's time.
  await page.evaluate(
    ({ count, longName, base }) => {
      const hosts = Array.from({ length: count }, (_, index) => ({
        ...base,
        alias: index === count - 7 ? longName : `node-${index}`,
        hostname: `10.0.${index >> 8}.${index & 255}`,
      }));
      const mock = window.__PEL_DEV_MOCK__ as unknown as DemoBackend;
      mock.handle('ssh_hosts', () => ({ configPath: '/home/demo/.ssh/config', hosts, warnings: [] }));
    },
    { count: COUNT, longName: LONG_NAME, base: hostRecord('', '', 'ops') },
  );
  await page.locator('.connections-page:not([hidden])').getByRole('button', { name: 'Reload config' }).click();
}

// The aliases drawn in the page, in its order.
const drawn = (page: Page) =>
  page
    .locator('.connections-page:not([hidden]) [data-alias]')
    .evaluateAll((items) => items.map((item) => (item as HTMLElement).dataset.alias!));

describe('hosts page with thousands of hosts', () => {
  it.each(['Cards', 'List'])('draws a window of them as %s, finds one, and scrolls to the last', async (layout) => {
    const page = await openDemoPage(browser(), url, { locale: 'en-US' });
    const shown = page.locator('.connections-page:not([hidden])');
    await shown.getByRole('group', { name: /^backup, / }).waitFor();
    await shown.getByRole('radio', { name: layout }).click();
    await withManyHosts(page);
    await shown.locator('[data-alias="node-0"]').waitFor();
    await expect.poll(async () => (await drawn(page)).length).toBeGreaterThan(5);
    expect((await drawn(page)).length).toBeLessThan(400);
    expect(await shown.locator('.section-count').last().textContent()).toBe(String(COUNT));

    const search = shown.getByRole('searchbox', { name: 'Search hosts' });
    await search.fill('node-7990');
    await expect.poll(() => drawn(page)).toEqual(['node-7990']);
    await search.fill('');
    await expect.poll(async () => (await drawn(page))[0]).toBe('node-0');

    // The list's columns are as wide at its start as where its widest name is drawn.
    const nameColumn = () =>
      shown
        .locator('.host-row:not(.head)')
        .first()
        .evaluate((row) => {
          const cell = row.querySelector('.host-cell-name')!;
          return Math.round(cell.getBoundingClientRect().width);
        });
    const startWidth = layout === 'List' ? await nameColumn() : 0;

    // The first card keeps the focus while the page scrolls to its end, where the last host is.
    const first = shown.locator('[data-alias="node-0"]');
    await first.focus();
    for (let step = 0; step < 200 && !(await drawn(page)).includes(aliasOf(COUNT - 1)); step++) {
      await page.evaluate(() => {
        const scroller = document.querySelector('.connections-page:not([hidden])')!;
        scroller.scrollTop = scroller.scrollHeight;
      });
      await page.waitForTimeout(50);
    }
    const last = shown.locator(`[data-alias="${aliasOf(COUNT - 1)}"]`);
    await last.waitFor();
    expect(
      await last.evaluate((element) => {
        const box = element.getBoundingClientRect();
        return box.bottom <= window.innerHeight && box.top >= 0;
      }),
    ).toBe(true);
    expect(await first.evaluate((element) => element === document.activeElement)).toBe(true);
    if (layout === 'List') {
      await shown.locator(`[data-alias="${aliasOf(COUNT - 7)}"]`).waitFor();
      expect(Math.abs((await nameColumn()) - startWidth)).toBeLessThanOrEqual(1);
    }
    await page.screenshot({ path: artifactPath(`chromium-many-hosts-${layout}.png`) });

    // Tab goes on from the focused card to its own buttons, brought back into sight.
    await page.keyboard.press('Tab');
    const focus = await page.evaluate(() => {
      const element = document.activeElement as HTMLElement;
      const box = element.getBoundingClientRect();
      return {
        alias: element.closest<HTMLElement>('[data-alias]')?.dataset.alias,
        seen: box.top >= 0 && box.bottom <= window.innerHeight,
      };
    });
    expect(focus).toEqual({ alias: 'node-0', seen: true });
  });
});
