// The hosts page with a config of thousands of hosts on the demo preview in Chromium, as cards and
// as a list: a window of them is drawn, the search finds one among all of them, scrolling reaches
// the last, the list's columns keep their width while it scrolls, and a focused card outlives
// scrolling it out of sight and takes Tab on from there; switching cards and rows deep in the list
// keeps the host at the top; the host menus outside the page fit the window and draw a window.
import type { Page } from 'playwright-core';
import { describe, expect, inject, it } from 'vitest';

import type { DemoBackend } from '../../dev/preview/backend';
import type { Dictionary } from '../../src/i18n/dictionaries/ru';
import { artifactPath, hostRecord, LANGUAGES_AND_THEMES, openDemoPage, useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

const COUNT = 8000;
// One alias near the end is far longer than the others: the list's widest name, never drawn at its start.
const LONG_NAME = 'zz-the-one-long-name-of-the-whole-file-eu-west-9';
const aliasOf = (index: number) => (index === COUNT - 7 ? LONG_NAME : `node-${index}`);

async function withManyHosts(
  page: Page,
  count = COUNT,
  lastThroughProxy = false,
  reload = 'Reload config',
): Promise<void> {
  // Made in the page: handing over thousands of records from here took seconds of the test's time.
  await page.evaluate(
    ({ count, longName, base, lastThroughProxy }) => {
      const hosts = Array.from({ length: count }, (_, index) => ({
        ...base,
        alias: index === count - 7 ? longName : `node-${index}`,
        hostname: `10.0.${index >> 8}.${index & 255}`,
        proxyJump: lastThroughProxy && index === count - 1 ? 'bastion' : null,
      }));
      const mock = window.__PEL_DEV_MOCK__ as unknown as DemoBackend;
      mock.handle('ssh_hosts', () => ({ configPath: '/home/demo/.ssh/config', hosts, warnings: [] }));
    },
    { count, longName: LONG_NAME, base: hostRecord('', '', 'ops'), lastThroughProxy },
  );
  await page.locator('.connections-page:not([hidden])').getByRole('button', { name: reload }).click();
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

describe('a card’s controls scrolled away', () => {
  // The card's Edit button keeps the focus while the wheel takes the card out of sight: its key
  // brings the card back into sight and opens nothing; the next press opens its host's drawer.
  it.each([
    ['Enter', 'Enter'],
    ['Space', ' '],
  ])('%s on its Edit button opens the drawer only once the card is in sight', async (_name, key) => {
    const page = await openDemoPage(browser(), url, { locale: 'en-US', viewport: { width: 960, height: 600 } });
    const shown = page.locator('.connections-page:not([hidden])');
    await shown.getByRole('group', { name: /^backup, / }).waitFor();
    await withManyHosts(page, 400);
    const card = shown.locator('[data-alias="node-0"]');
    await card.getByRole('button', { name: 'Edit' }).focus();
    await shown.evaluate((scroller) => scroller.scrollTo({ top: scroller.scrollHeight }));
    await expect.poll(async () => (await card.boundingBox())?.y ?? 0).toBeLessThan(0);
    await page.keyboard.press(key);
    await expect.poll(async () => (await card.boundingBox())?.y ?? -1).toBeGreaterThanOrEqual(0);
    await page.waitForTimeout(300);
    expect(await page.getByRole('dialog').count()).toBe(0);
    await page.keyboard.press(key);
    await page.getByRole('dialog', { name: 'node-0' }).waitFor();
  });
});

// The open menu reaches no lower than the window's bottom edge, and the wheel over it brings its
// last host into sight.
async function menuFitsAndScrolls(page: Page, height: number, lastHost: string): Promise<void> {
  const menu = page.getByRole('menu');
  await menu.locator('[role=menuitem]', { hasText: 'node-0' }).first().waitFor();
  const box = (await menu.boundingBox())!;
  expect(box.y + box.height).toBeLessThanOrEqual(height);
  const last = menu.locator('[role=menuitem]', { hasText: lastHost });
  const seen = () =>
    last.evaluate((item, bottom) => {
      const rect = item.getBoundingClientRect();
      const frame = item.closest('[role=menu]')!.getBoundingClientRect();
      return rect.top >= frame.top && rect.bottom <= Math.min(frame.bottom, bottom);
    }, height);
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let turn = 0; turn < 40 && !((await last.count()) > 0 && (await seen())); turn++) {
    await page.mouse.wheel(0, 300);
    await page.waitForTimeout(30);
  }
  expect(await seen()).toBe(true);
}

// The first host whose card or row reaches below the top of the page's scroller.
const firstInSight = (page: Page) =>
  page.evaluate(() => {
    const scroller = document.querySelector('.connections-page:not([hidden])')!;
    const top = scroller.getBoundingClientRect().top;
    const items = [...scroller.querySelectorAll<HTMLElement>('[data-alias]')];
    return items.find((item) => item.getBoundingClientRect().bottom > top + 1)?.dataset.alias ?? null;
  });

describe('hosts page switched between cards and rows deep in the list', () => {
  it('keeps the host at the top in sight both ways, by the keys on the toggle scrolled away', async () => {
    const page = await openDemoPage(browser(), url, { locale: 'en-US', viewport: { width: 960, height: 600 } });
    const shown = page.locator('.connections-page:not([hidden])');
    await shown.getByRole('group', { name: /^backup, / }).waitFor();
    await shown.getByRole('radio', { name: 'Cards' }).click();
    await withManyHosts(page);
    await shown.locator('[data-alias="node-0"]').waitFor();
    await shown.evaluate((scroller) => scroller.scrollTo({ top: 40_000 }));
    // Until the list has drawn the rows it scrolled to, none reaches into sight.
    await expect.poll(() => firstInSight(page)).toMatch(/^node-[1-9]/);
    for (const layout of ['List', 'Cards']) {
      const top = await firstInSight(page);
      expect(top).not.toBeNull();
      // The toggle stands above the list, scrolled away: the keys reach it there.
      await shown.getByRole('radio', { name: layout }).evaluate((radio) => radio.focus({ preventScroll: true }));
      await page.keyboard.press('Enter');
      // The same host stands at the top again, within a row of it.
      await expect
        .poll(() =>
          page.evaluate((alias) => {
            const scroller = document.querySelector('.connections-page:not([hidden])')!;
            const item = scroller.querySelector(`[data-alias="${alias}"]`);
            if (!item) return false;
            const frame = scroller.getBoundingClientRect();
            const box = item.getBoundingClientRect();
            return box.top >= frame.top - box.height && box.top < frame.top + box.height * 2;
          }, top),
        )
        .toBe(true);
    }
  });
});

// The menu item that holds the focus, and whether all of it is in sight in its menu.
const focusedItem = (page: Page) =>
  page.evaluate(() => {
    const item = document.activeElement as HTMLElement;
    const menu = item.closest('[role=menu]');
    if (!menu || item === menu) return { text: null, seen: false };
    const [box, frame] = [item.getBoundingClientRect(), menu.getBoundingClientRect()];
    // A host's item is named by its alias, the first of its texts.
    const texts = document.createTreeWalker(item, NodeFilter.SHOW_TEXT);
    let text = '';
    while (text.trim() === '' && texts.nextNode()) text = texts.currentNode.textContent ?? '';
    return {
      text,
      seen: box.top >= frame.top - 1 && box.bottom <= frame.bottom + 1 && box.bottom <= window.innerHeight,
    };
  });

// In an open menu of 41 hosts whose last one connects through a jump host (and cannot be chosen):
// End goes to the last host that can, Home back to the menu's first item, and Page Down walks the
// whole list a page at a time, each stop in sight; Page Up walks back.
async function menuKeysReachAll(page: Page, first: string): Promise<void> {
  const number = (text: string | null) => Number(/^node-(\d+)$/.exec(text ?? '')?.[1] ?? -1);
  await page.keyboard.press('End');
  await expect.poll(() => focusedItem(page)).toEqual({ text: 'node-39', seen: true });
  await page.keyboard.press('Home');
  await expect.poll(async () => (await focusedItem(page)).text).toBe(first);
  const stops: number[] = [];
  for (let press = 0; press < 41 && stops.at(-1) !== 39; press++) {
    await page.keyboard.press('PageDown');
    await expect.poll(async () => number((await focusedItem(page)).text)).toBeGreaterThan(stops.at(-1) ?? -1);
    const { text, seen } = await focusedItem(page);
    expect(seen).toBe(true);
    stops.push(number(text));
  }
  expect(stops.at(-1)).toBe(39);
  // A page is more than one row and less than the whole list.
  expect(stops.length).toBeGreaterThan(2);
  expect(stops.length).toBeLessThan(20);
  // Back by as many rows as a step down took.
  await page.keyboard.press('PageUp');
  await expect.poll(async () => number((await focusedItem(page)).text)).toBe(39 - (stops[2] - stops[1]));
}

describe('host menus outside the hosts page', () => {
  it('the source picker and a snippet’s Run menu fit a 960×600 window and scroll to their last host', async () => {
    const page = await openDemoPage(browser(), url, { locale: 'en-US', viewport: { width: 960, height: 600 } });
    await page
      .locator('.connections-page:not([hidden])')
      .getByRole('group', { name: /^backup, / })
      .waitFor();
    await withManyHosts(page, 41);
    await expect
      .poll(() => page.locator('.connections-page:not([hidden]) .section-count').last().textContent())
      .toBe('41');

    await page.getByRole('tab', { name: 'SFTP' }).click();
    await page.locator('[data-pane="0"]').getByRole('button', { name: 'File source: This computer' }).click();
    await menuFitsAndScrolls(page, 600, 'node-40');
    await page.keyboard.press('Escape');

    await page.getByRole('tab', { name: 'Connections' }).click();
    await page.getByRole('button', { name: 'Snippets', exact: true }).click();
    await page.locator('[data-snippet]', { hasText: 'Disk usage' }).getByRole('button', { name: 'Run' }).click();
    await menuFitsAndScrolls(page, 600, 'node-40');
  });

  it.each(LANGUAGES_AND_THEMES)(
    'the keys move the layout toggle and reach every host in the source picker and a Run menu, %s, %s theme',
    async (language, colorScheme, locale, dictionary) => {
      const d = dictionary as Dictionary;
      const page = await openDemoPage(browser(), url, { locale, colorScheme, viewport: { width: 960, height: 600 } });
      const shown = page.locator('.connections-page:not([hidden])');
      await shown.getByRole('group', { name: /^backup, / }).waitFor();
      await withManyHosts(page, 41, true, d.hosts.toolbar.reload);
      await expect.poll(() => shown.locator('.section-count').last().textContent()).toBe('41');
      // The Cards/List toggle takes the arrows as a radio group does.
      const toggle = shown.getByRole('radiogroup', { name: d.hosts.toolbar.view });
      await toggle.getByRole('radio', { name: d.hosts.toolbar.grid }).focus();
      for (const [key, chosen] of [
        ['ArrowRight', d.hosts.toolbar.list],
        ['ArrowLeft', d.hosts.toolbar.grid],
      ]) {
        await page.keyboard.press(key);
        const radio = toggle.getByRole('radio', { name: chosen });
        await expect.poll(() => radio.getAttribute('aria-checked')).toBe('true');
        expect(await radio.evaluate((element) => element === document.activeElement)).toBe(true);
      }

      await page.getByRole('tab', { name: d.shell.sftp }).click();
      const source = page
        .locator('[data-pane="0"]')
        .getByRole('button', { name: d.files.source.label.replace('{source}', d.files.source.thisComputer) });
      await source.focus();
      await page.keyboard.press('Enter');
      await page.getByRole('menu').waitFor();
      await menuKeysReachAll(page, d.files.source.thisComputer);
      await page.keyboard.press('Escape');

      await page.getByRole('tab', { name: d.shell.connections }).click();
      await page.getByRole('button', { name: d.connections.nav.snippets, exact: true }).click();
      const run = page.locator('[data-snippet]').first().getByRole('button', { name: d.snippets.run });
      await run.focus();
      await page.keyboard.press('Enter');
      await page.getByRole('menu').waitFor();
      // No terminal is open: the first item that can be chosen is the first host's.
      await menuKeysReachAll(page, 'node-0');
      await page.screenshot({ path: artifactPath(`chromium-many-hosts-run-menu-${language}-${colorScheme}.png`) });
    },
  );

  it('the terminal picker draws a window of 8,000 hosts and its keys reach the last', async () => {
    const page = await openDemoPage(browser(), url, { locale: 'en-US', viewport: { width: 960, height: 600 } });
    const shown = page.locator('.connections-page:not([hidden])');
    await shown.getByRole('group', { name: /^backup, / }).waitFor();
    await withManyHosts(page);
    await shown.locator('[data-alias="node-0"]').waitFor();
    await shown.getByRole('button', { name: 'Terminal', exact: true }).click();
    const list = page.getByRole('listbox');
    await list.getByRole('option').first().waitFor();
    expect(await list.getByRole('option').count()).toBeLessThan(100);
    const box = (await page.locator('.host-picker').boundingBox())!;
    expect(box.y + box.height).toBeLessThanOrEqual(600);
    await page.keyboard.press('ArrowUp');
    const selected = list.locator('[aria-selected=true] .host-picker-title');
    await expect.poll(() => selected.textContent()).toBe(aliasOf(COUNT - 1));
    expect(
      await list.locator('[aria-selected=true]').evaluate((item) => {
        const rect = item.getBoundingClientRect();
        const frame = item.closest('[role=listbox]')!.getBoundingClientRect();
        return rect.top >= frame.top - 1 && rect.bottom <= frame.bottom + 1;
      }),
    ).toBe(true);
  });
});
