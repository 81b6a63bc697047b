// The demo preview in Chromium at the main window's minimum inner size, in English and Russian, in
// the light and the dark theme: a drop-down starts at its value however it opens, every text the
// host list cuts can be read whole by pointer and by keyboard with the row's buttons over none of
// it, and no part of any page scrolls sideways.
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';

import type { Dictionary } from '../../src/i18n/dictionaries/ru';
import type { DemoBackend } from '../../dev/preview/backend';
import {
  artifactPath,
  demoCalls,
  hostRecord,
  LANGUAGES_AND_THEMES,
  openDemoPage,
  useChromium,
} from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

const MINIMUM = { width: 960, height: 600 };

const cases = LANGUAGES_AND_THEMES;

type Box = { left: number; right: number; top: number; bottom: number };

// Every box that scrolls sideways: content wider than the box, in a box that scrolls along that
// axis (the page itself included).
function scrollingSideways(page: Page): Promise<string[]> {
  return page.evaluate(() =>
    [...document.querySelectorAll('*')]
      .filter((element) => {
        const box = element.getBoundingClientRect();
        if (box.width === 0 || box.height === 0 || element.closest('[hidden], .xterm')) return false;
        const scrolls =
          element === document.scrollingElement || ['auto', 'scroll'].includes(getComputedStyle(element).overflowX);
        return scrolls && element.scrollWidth > element.clientWidth;
      })
      .map(
        (element) =>
          `${element.tagName.toLowerCase()}.${[...element.classList].join('.')} ${element.scrollWidth} > ${element.clientWidth}`,
      ),
  );
}

const chosenItem = (page: Page) =>
  page.evaluate(() => {
    const focused = document.activeElement!;
    const list = focused.closest('[role="menu"]')!;
    const [item, shown] = [focused.getBoundingClientRect(), list.getBoundingClientRect()];
    return {
      text: focused.textContent,
      checked: focused.getAttribute('aria-checked'),
      highlighted: focused.hasAttribute('data-highlighted'),
      inSight: item.top >= shown.top && item.bottom <= shown.bottom,
      scrolled: list.scrollTop > 0,
    };
  });

describe.each(cases)('at the minimum window size in %s, %s theme', (language, scheme, locale, dictionary) => {
  const d = dictionary as Dictionary;
  const open = () => openDemoPage(browser(), url, { locale, colorScheme: scheme, viewport: MINIMUM });
  const shot = (page: Page, name: string) =>
    page.screenshot({ path: artifactPath(`chromium-minimum-${language}-${scheme}-${name}.png`) });

  it('opens a drop-down at its value, from the keyboard and from the pointer', async () => {
    const page = await open();
    // Space then Enter on the scrollback keeps its 10,000 lines.
    await page.evaluate(() => window.__PEL_TEST__.workspace.openSettings('terminal'));
    const scrollback = page.locator('#terminal-scrollback');
    await scrollback.focus();
    expect(await scrollback.inputValue()).toBe('10000');
    await page.keyboard.press(' ');
    await page.getByRole('menu').waitFor();
    const lines = await scrollback.evaluate((select: HTMLSelectElement) => select.selectedOptions[0].label);
    expect(await chosenItem(page)).toMatchObject({ text: lines, checked: 'true', highlighted: true, inSight: true });
    await page.keyboard.press('Enter');
    await page.getByRole('menu').waitFor({ state: 'detached' });
    expect(await scrollback.inputValue()).toBe('10000');
    expect(await demoCalls(page, 'terminal_settings_set')).toEqual([]);

    // A list longer than the window: the last choice, opened from the keyboard or the pointer,
    // is highlighted and scrolled into sight.
    await page.evaluate(() => window.__PEL_TEST__.workspace.showView('connections'));
    const card = page.locator('.connections-page:not([hidden])').getByRole('group', { name: /^backup, / });
    await card.hover();
    await card.getByRole('button', { name: d.hosts.card.edit, exact: true }).click();
    const theme = page.getByRole('dialog', { name: 'backup' }).getByRole('combobox', { name: d.hosts.meta.theme });
    await theme.click();
    const last = page.getByRole('menu').getByRole('menuitemradio').last();
    const lastText = await last.textContent();
    await last.click();
    await page.getByRole('menu').waitFor({ state: 'detached' });
    for (const opening of [() => theme.press('ArrowDown'), () => theme.click()]) {
      await opening();
      await page.getByRole('menu').waitFor();
      await expect
        .poll(() => chosenItem(page))
        .toMatchObject({
          text: lastText,
          checked: 'true',
          highlighted: true,
          inSight: true,
          scrolled: true,
        });
      await shot(page, 'select-long');
      await page.keyboard.press('Escape');
      await page.getByRole('menu').waitFor({ state: 'detached' });
    }
  });

  it('lets every text the host list cuts be read whole, by pointer and by keyboard', async () => {
    const page = await open();
    const alias = 'staging-database-replica-eu-02';
    await page.evaluate(
      (hosts) => {
        const mock = window.__PEL_DEV_MOCK__ as unknown as DemoBackend;
        mock.handle('ssh_hosts', () => ({ configPath: '/home/demo/.ssh/config', hosts, warnings: [] }));
        const meta = { group: null, os: null, color: null, terminalTheme: null, notes: '' };
        mock.handle('hosts_meta_get', () => ({
          hosts: { 'prod-1': { ...meta, tags: ['db', 'replica', 'eu-west-1', 'nightly'] } },
          groups: [],
          updatedAt: 1,
        }));
        mock.handle('ssh_connect', () => {
          throw { kind: 'connect', message: 'connect to backup.example.net port 22: Connection refused' };
        });
      },
      [
        hostRecord(alias, '198.51.100.20', 'deploy'),
        hostRecord('backup', 'backup.example.net', 'root'),
        hostRecord('prod-1', '203.0.113.10', 'deploy'),
      ],
    );
    const toolbar = page.locator('.connections-page:not([hidden]) .hosts-toolbar');
    await toolbar.getByRole('button', { name: d.hosts.toolbar.reload }).click();
    await toolbar.getByRole('radio', { name: d.hosts.toolbar.list }).click();
    const list = page.locator('.connections-page:not([hidden]) .host-list');
    const row = (name: string) => list.locator(`.host-row[data-alias="${name}"]`);
    await row('prod-1').getByText('db, replica').waitFor();
    // One host fails, one connects (through a terminal, then back to the list).
    await row('backup').press('Enter');
    await row('backup').locator('[data-tone="error"]').waitFor();
    await page.evaluate(() => (window.__PEL_DEV_MOCK__ as unknown as DemoBackend).handle('ssh_connect', null));
    await row('prod-1').press('Enter');
    await page.locator('.xterm').first().waitFor();
    await page.evaluate(() => window.__PEL_TEST__.workspace.showView('connections'));
    await row('prod-1').locator('.state-connected').waitFor();
    await page.mouse.move(0, 0);
    await page.locator('body').evaluate(() => (document.activeElement as HTMLElement | null)?.blur());

    const texts = '.host-alias, .host-cell';
    // The texts cut as the list stands, each marked with its whole text.
    const cutNow = () =>
      list.evaluate((element, texts) => {
        for (const marked of element.querySelectorAll<HTMLElement>('[data-whole]')) delete marked.dataset.whole;
        const cut = [...element.querySelectorAll<HTMLElement>(texts)].filter(
          (text) => text.scrollWidth > text.clientWidth,
        );
        for (const text of cut) text.dataset.whole = text.textContent!;
        return cut.map((text) => text.textContent!);
      }, texts);
    const idle = await cutNow();
    // The failure and the tag list are cut here in both languages.
    const failure = (await row('backup').locator('[data-tone="error"]').textContent())!;
    expect(idle).toEqual(expect.arrayContaining([failure, 'db, replica, eu-west-1, nightly']));
    const tip = page.getByRole('tooltip');

    // The keyboard reaches each of them, and each shows its whole text on reaching it.
    await toolbar.getByRole('button', { name: d.hosts.toolbar.reload }).focus();
    const reached = new Set<string>();
    let entered = false;
    for (let presses = 0; presses < 60; presses++) {
      await page.keyboard.press('Tab');
      const where = await page.evaluate(() => {
        const focused = document.activeElement as HTMLElement;
        return { inList: focused.closest('.host-list') !== null, whole: focused.dataset.whole ?? null };
      });
      if (where.inList) entered = true;
      else if (entered) break;
      if (where.whole === null) continue;
      await expect.poll(() => tip.textContent()).toContain(where.whole);
      reached.add(where.whole);
    }
    expect([...reached].sort()).toEqual([...idle].sort());

    // Under the pointer each row shows its buttons over none of its cut texts (the longest name
    // is cut before them then), and the pointer reads each of them whole.
    for (const name of [alias, 'backup', 'prod-1']) {
      await page.keyboard.press('Escape');
      await row(name).locator('.host-item-tile').hover();
      await expect
        .poll(() =>
          row(name)
            .locator('.host-item-buttons')
            .evaluate((e) => getComputedStyle(e).opacity),
        )
        .toBe('1');
      const buttons = (await row(name)
        .locator('.host-item-buttons')
        .evaluate((e) => e.getBoundingClientRect().toJSON())) as Box;
      await cutNow();
      for (const text of await row(name).locator('[data-whole]').all()) {
        const [box, whole] = await text.evaluate(
          (element) =>
            [element.getBoundingClientRect().toJSON() as Box, (element as HTMLElement).dataset.whole!] as const,
        );
        expect(box.right <= buttons.left || box.left >= buttons.right, `${whole} under the buttons`).toBe(true);
        await text.hover({ position: { x: 6, y: (box.bottom - box.top) / 2 } });
        await expect.poll(() => tip.textContent()).toContain(whole);
      }
      if (name === alias) {
        expect(await row(name).locator('.host-alias').getAttribute('data-whole')).toBe(alias);
        await shot(page, 'host-list-hover');
      }
    }
    await row('backup')
      .locator('[data-tone="error"]')
      .hover({ position: { x: 6, y: 6 } });
    // The core's English reason stands beside the failure in English only; in Russian the
    // tooltip is the failure worded in Russian, with no English under it.
    await expect.poll(() => tip.textContent()).toContain(failure);
    if (language === 'en') expect(await tip.textContent()).toContain('Connection refused');
    else expect(await tip.textContent()).not.toContain('Connection refused');
    await shot(page, 'host-list-failure');
    await page.setViewportSize({ width: 1280, height: 800 });
    await row('prod-1').hover();
    await page.screenshot({ path: artifactPath(`chromium-1280-${language}-${scheme}-host-list.png`) });
  });

  it('scrolls no page sideways', async () => {
    const page = await open();
    const found: Record<string, string[]> = {};
    const look = async (where: string) => {
      const sideways = await scrollingSideways(page);
      if (sideways.length > 0) found[where] = sideways;
    };
    const main = page.locator('.connections-main');
    const hosts = page.locator('.connections-page:not([hidden]) .hosts-toolbar');
    await hosts.waitFor();
    await look('hosts');
    await hosts.getByRole('radio', { name: d.hosts.toolbar.list }).click();
    await look('hosts, list');
    for (const where of ['keychain', 'snippets', 'knownHosts', 'diagnostics', 'logs'] as const) {
      await page
        .getByRole('navigation')
        .getByRole('button', { name: new RegExp(`^${d.connections.nav[where]}`) })
        .click();
      await main.getByRole('heading', { level: 2 }).first().waitFor();
      await look(where);
    }

    await page
      .getByRole('navigation')
      .getByRole('button', { name: new RegExp(`^${d.connections.nav.hosts}`) })
      .click();
    await page.getByRole('button', { name: d.hosts.toolbar.moreAdd }).click();
    await page.getByRole('menuitem', { name: d.hosts.toolbar.openConfig }).click();
    const newParameter = page.getByRole('form', { name: d.config.form.newParam });
    await newParameter.scrollIntoViewIfNeeded();
    await look('config editor, form');
    await shot(page, 'config-form');
    await page.getByRole('radio', { name: d.config.editor.file }).click();
    await look('config editor, file');

    for (const section of ['appearance', 'terminal', 'account', 'sync', 'orgs', 'about'] as const) {
      await page.evaluate((section) => window.__PEL_TEST__.workspace.openSettings(section), section);
      await page.getByRole('heading', { name: d.settings.sections[section], level: 2 }).waitFor();
      await look(`settings, ${section}`);
    }

    // A host's pane has a column more; here its folder is empty.
    await page.evaluate(() =>
      (window.__PEL_DEV_MOCK__ as unknown as DemoBackend).handle('sftp_list', (args) => ({
        path: args.path,
        parent: '/home',
        entries: [],
      })),
    );
    await page.getByRole('tab', { name: d.shell.sftp }).click();
    const right = page.locator('[data-pane="1"]');
    await right.getByRole('button', { name: new RegExp(`^${d.files.source.label.split('{')[0]}`) }).click();
    await page.getByRole('menuitem', { name: /staging/ }).click();
    await page.getByRole('dialog').getByRole('button', { name: d.ssh.hostKey.trust }).click();
    await right.getByRole('columnheader', { name: d.files.list.permissions }).waitFor();
    await look('files, a host on the right');
    await shot(page, 'files-remote');
    expect(found).toEqual({});
  });
});
