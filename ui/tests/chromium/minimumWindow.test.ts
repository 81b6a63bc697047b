// The demo preview in Chromium at the main window's minimum inner size, in English and Russian and
// in the dark theme: the hosts toolbar folds as planned, the files path keeps its current folder in
// sight, a long host name can be read whole, and drop-downs and placeholders take the theme's
// colours rather than the engine's.
import { describe, expect, inject, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';

import { en } from '../../src/i18n/dictionaries/en';
import { ru, type Dictionary } from '../../src/i18n/dictionaries/ru';
import type { DemoBackend } from '../../dev/preview/backend';
import { artifactPath, openDemoPage, useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

const MINIMUM = { width: 960, height: 600 };

const languages = [
  ['en', en, 'en-US'],
  ['ru', ru, 'ru-RU'],
] as const;

type Box = { x: number; y: number; width: number; height: number };

async function box(locator: Locator): Promise<Box> {
  const found = await locator.boundingBox();
  if (!found) throw new Error('not on the screen');
  return found;
}

const middle = (b: Box) => b.y + b.height / 2;

function open(locale: string): Promise<Page> {
  return openDemoPage(browser(), url, { locale, colorScheme: 'dark', viewport: MINIMUM });
}

describe.each(languages)('at the minimum window size in %s', (language, dictionary, locale) => {
  const d = dictionary as Dictionary;

  it('keeps the hosts toolbar on its planned rows and a long host name readable', async () => {
    const page = await open(locale);
    const toolbar = page.locator('.connections-page:not([hidden]) .hosts-toolbar');
    await toolbar.waitFor();

    const newHost = await box(toolbar.getByRole('button', { name: d.hosts.toolbar.newHost, exact: true }));
    const serial = await box(toolbar.getByRole('button', { name: d.hosts.toolbar.serial }));
    const search = await box(toolbar.getByRole('searchbox', { name: d.hosts.toolbar.searchLabel }));
    const icon = await box(toolbar.locator('.search-field > svg'));
    const reload = await box(toolbar.getByRole('button', { name: d.hosts.toolbar.reload }));
    const cards = await box(toolbar.getByRole('radio', { name: d.hosts.toolbar.grid }));
    const list = await box(toolbar.getByRole('radio', { name: d.hosts.toolbar.list }));
    // The ways to add share one row; the search, the layout toggle and reload share another.
    expect(Math.abs(middle(serial) - middle(newHost))).toBeLessThan(2);
    for (const beside of [reload, cards, list]) expect(Math.abs(middle(beside) - middle(search))).toBeLessThan(2);
    expect(reload.x).toBeGreaterThan(list.x + list.width);
    // The field keeps a useful width and its icon its own size; each choice is one line.
    expect(search.width).toBeGreaterThan(12 * icon.width);
    expect(icon.width).toBeGreaterThanOrEqual(13);
    expect(Math.abs(cards.height - list.height)).toBeLessThan(1);
    expect(
      await toolbar
        .getByRole('searchbox')
        .evaluate((input: HTMLInputElement) => input.scrollWidth <= input.clientWidth),
    ).toBe(true);
    await page.screenshot({ path: artifactPath(`chromium-minimum-${language}-hosts.png`) });

    const alias = 'staging-database-primary-eu-west-replica-02';
    await page.evaluate((alias) => {
      const mock = window.__PEL_DEV_MOCK__ as unknown as DemoBackend;
      const host = {
        alias,
        hostname: '198.51.100.20',
        port: 22,
        user: 'deploy',
        identityFiles: [],
        identitiesOnly: false,
        proxyJump: null,
        proxyCommand: null,
        serverAliveInterval: null,
        serverAliveCountMax: null,
      };
      mock.handle('ssh_hosts', () => ({ configPath: '/home/demo/.ssh/config', hosts: [host], warnings: [] }));
    }, alias);
    await toolbar.getByRole('button', { name: d.hosts.toolbar.reload }).click();
    const card = page.locator(`.host-card[data-alias="${alias}"]`);
    const name = card.locator('.host-alias');
    await name.hover();
    const tip = page.getByRole('tooltip');
    await expect.poll(() => tip.textContent()).toBe(alias);
    // While the card's buttons show, the name ends before them instead of running under them.
    const textEnd = await name.evaluate(
      (element) => element.getBoundingClientRect().right - Number.parseFloat(getComputedStyle(element).paddingRight),
    );
    const buttons = await box(card.locator('.host-item-buttons'));
    expect(await card.locator('.host-item-buttons').evaluate((element) => getComputedStyle(element).opacity)).toBe('1');
    expect(textEnd).toBeLessThanOrEqual(buttons.x);
    await page.screenshot({ path: artifactPath(`chromium-minimum-${language}-long-name.png`) });
  });

  it('shows the current folder at the end of a long path, also after the window changes size', async () => {
    const page = await open(locale);
    const deep = '/home/demo/projects/pellmora-desktop-client/src/components/settings/appearance-previews';
    await page.evaluate(() => {
      const mock = window.__PEL_DEV_MOCK__ as unknown as DemoBackend;
      mock.handle('fs_list', (args) => {
        const path = String((args as { path: string }).path);
        return { path, parent: path.replace(/\/[^/]*$/, '') || '/', entries: [] };
      });
    });
    await page.getByRole('tab', { name: d.shell.sftp }).click();
    const pane = page.locator('.files-pane').first();
    const bar = pane.locator('.files-path');
    await bar.waitFor();
    await bar.click({ position: { x: (await box(bar)).width - 2, y: 4 } });
    const field = pane.getByRole('textbox', { name: d.files.path.input });
    await field.fill(deep);
    await field.press('Enter');
    const current = bar.locator('[aria-current="location"]');
    await expect.poll(() => current.textContent()).toBe('appearance-previews');

    const inSight = async () => {
      const [shown, folder] = [await box(bar), await box(current)];
      // Within a pixel: the bar scrolls by whole pixels.
      return folder.x >= shown.x - 1 && folder.x + folder.width <= shown.x + shown.width + 1;
    };
    expect(await inSight()).toBe(true);
    // The root's "/" is the path's own first button and is not repeated on the drive button.
    expect((await pane.getByRole('button', { name: /^(Drive|Диск):/ }).textContent())!.trim()).toBe('');
    await page.screenshot({ path: artifactPath(`chromium-minimum-${language}-files.png`) });
    await page.setViewportSize({ width: 1024, height: 680 });
    await expect.poll(inSight).toBe(true);
    await page.setViewportSize(MINIMUM);
    await expect.poll(inSight).toBe(true);
  });

  it('draws drop-downs and placeholders in the dark theme’s colours', async () => {
    const page = await open(locale);
    await page.evaluate(() => window.__PEL_TEST__.workspace.openSettings('terminal'));
    await page.getByRole('heading', { name: d.settings.sections.terminal, level: 2 }).waitFor();
    // The theme's colours, resolved by the engine from the tokens.
    const tokens = await page.evaluate(() => {
      const probe = document.createElement('span');
      document.body.append(probe);
      const read = (name: string) => {
        probe.style.color = `var(${name})`;
        return getComputedStyle(probe).color;
      };
      const colours = {
        background: read('--background'),
        foreground: read('--foreground'),
        muted: read('--muted-foreground'),
      };
      probe.remove();
      return colours;
    });
    expect(tokens.background).toBe('rgb(15, 20, 36)');

    const select = page.locator('.font-form select');
    const look = await select.evaluate((element) => {
      const style = getComputedStyle(element);
      return {
        appearance: style.appearance,
        background: style.backgroundColor,
        color: style.color,
        chevron: style.backgroundImage,
        whole: element.scrollWidth <= element.clientWidth,
      };
    });
    expect(look).toMatchObject({ appearance: 'none', background: tokens.background, color: tokens.foreground });
    expect(look.chevron).toContain(tokens.muted);

    // A placeholder: the muted text colour, never the value's.
    await page.evaluate(() => window.__PEL_TEST__.workspace.showView('connections'));
    await page.getByRole('button', { name: d.hosts.toolbar.newHost, exact: true }).click();
    const drawer = page.getByRole('dialog', { name: d.hosts.drawer.newTitle });
    await drawer.waitFor();
    const placeholders = await drawer
      .locator('input[placeholder]')
      .evaluateAll((inputs) =>
        inputs.map((input) => [getComputedStyle(input, '::placeholder').color, getComputedStyle(input).color]),
      );
    expect(placeholders.length).toBeGreaterThan(2);
    for (const [placeholder, value] of placeholders) {
      expect(placeholder).not.toBe(value);
      expect(placeholder).toBe(tokens.muted);
    }
    for (const background of await drawer
      .locator('select')
      .evaluateAll((selects) =>
        selects.map((element) => [getComputedStyle(element).appearance, getComputedStyle(element).backgroundColor]),
      ))
      expect(background).toEqual(['none', tokens.background]);
    await page.screenshot({ path: artifactPath(`chromium-minimum-${language}-drawer-dark.png`) });
  });
});
