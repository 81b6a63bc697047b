// The demo preview in Chromium at the main window's minimum inner size, in English and Russian and
// in the dark theme: the hosts toolbar folds as planned, the host list gives names and addresses
// their room, the files path keeps its current folder in sight, a long host name can be read
// whole, and drop-downs (their lists too) and placeholders take the theme's colours rather than
// the engine's.
import { describe, expect, inject, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';

import { en } from '../../src/i18n/dictionaries/en';
import { ru, type Dictionary } from '../../src/i18n/dictionaries/ru';
import type { DemoBackend } from '../../dev/preview/backend';
import { artifactPath, hostRecord, LANGUAGES_AND_THEMES, openDemoPage, useChromium } from '../support/chromium';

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
    await page.evaluate(
      (hosts) => {
        const mock = window.__PEL_DEV_MOCK__ as unknown as DemoBackend;
        mock.handle('ssh_hosts', () => ({ configPath: '/home/demo/.ssh/config', hosts, warnings: [] }));
      },
      [hostRecord(alias, '198.51.100.20', 'deploy')],
    );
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

  it('gives a host list’s names and addresses their room first and keeps every row on one line', async () => {
    const page = await open(locale);
    const toolbar = page.locator('.connections-page:not([hidden]) .hosts-toolbar');
    await toolbar.waitFor();
    const alias = 'staging-database-replica-eu-02';
    await page.evaluate(
      (hosts) => {
        const mock = window.__PEL_DEV_MOCK__ as unknown as DemoBackend;
        mock.handle('ssh_hosts', () => ({ configPath: '/home/demo/.ssh/config', hosts, warnings: [] }));
        mock.handle('ssh_connect', () => {
          throw { kind: 'connect', message: 'connect to backup.example.net port 22: Connection refused' };
        });
      },
      [hostRecord(alias, '198.51.100.20', 'deploy'), hostRecord('backup', 'backup.example.net', 'root')],
    );
    await toolbar.getByRole('button', { name: d.hosts.toolbar.reload }).click();
    await toolbar.getByRole('radio', { name: d.hosts.toolbar.list }).click();
    const list = page.locator('.connections-page:not([hidden]) .host-list');
    await list.locator(`.host-row[data-alias="${alias}"]`).waitFor();
    // A failed connection puts its text, the longest there is, into the state column.
    await list.locator('.host-row[data-alias="backup"]').press('Enter');
    await list.locator('.host-row[data-alias="backup"] [data-tone="error"]').waitFor();
    await page.mouse.move(0, 0);
    const look = await list.evaluate((element) => {
      const rows = [...element.querySelectorAll('.host-row')];
      const cut = (selector: string) =>
        [...element.querySelectorAll(selector)]
          .filter((cell) => cell.scrollWidth > cell.clientWidth)
          .map((cell) => cell.textContent);
      return {
        heights: rows.map((row) => row.getBoundingClientRect().height),
        tags: rows.slice(1).map((row) => row.children[2].textContent),
        cutNames: cut('.host-alias'),
        cutAddresses: cut('.host-cell.mono'),
        // From the end of the last column to the end of the row.
        strip: Math.min(
          ...rows.map((row) => row.getBoundingClientRect().right - row.children[3].getBoundingClientRect().right),
        ),
        padding: Number.parseFloat(getComputedStyle(rows[0]).paddingRight),
      };
    });
    expect(look.tags).toEqual(['—', '—']);
    expect(look.cutNames).toEqual([]);
    expect(look.cutAddresses).toEqual([]);
    // The heads and the failure stay on one line: every row is as tall as the others.
    expect(Math.max(...look.heights) - Math.min(...look.heights)).toBeLessThan(1);
    // No strip stays empty at the row's end for the buttons that show only under the pointer.
    expect(look.strip).toBeLessThanOrEqual(look.padding + 1);
    await page.screenshot({ path: artifactPath(`chromium-minimum-${language}-host-list.png`) });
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
    // The first crumb shown is cut by the bar's start, which fades instead of cutting it sharply.
    expect(
      await bar.evaluate(
        (element) =>
          element.querySelector('.files-crumb')!.getBoundingClientRect().left < element.getBoundingClientRect().left,
      ),
    ).toBe(true);
    expect(await bar.evaluate((element) => getComputedStyle(element).maskImage)).toContain('linear-gradient');
    // The command bar under the panes stays one line, its hint too.
    const commands = page.getByRole('navigation', { name: d.files.section.commands });
    const [hint, copy] = [
      await box(commands.locator('.files-drag-hint')),
      await box(commands.getByRole('button').first()),
    ];
    expect(hint.y).toBeGreaterThanOrEqual(copy.y - 1);
    expect(hint.y + hint.height).toBeLessThanOrEqual(copy.y + copy.height + 1);
    // The root's "/" is the path's own first button and is not repeated on the drive button.
    expect((await pane.getByRole('button', { name: /^(Drive|Диск):/ }).textContent())!.trim()).toBe('');
    await page.screenshot({ path: artifactPath(`chromium-minimum-${language}-files.png`) });
    await page.setViewportSize({ width: 1024, height: 680 });
    await expect.poll(inSight).toBe(true);
    await page.setViewportSize(MINIMUM);
    await expect.poll(inSight).toBe(true);
    // The bar drawn wider and back before the engine draws again, as a window made wider and
    // narrower between two frames: the wider layout moved the scroll, and an observer of the
    // bar's size saw no change to tell of.
    await bar.evaluate((element) => {
      element.style.flex = `0 0 ${element.clientWidth + 64}px`;
      void element.scrollLeft;
      element.style.flex = '';
    });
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

    // Its list is the page's own, in the theme's colours (the engine's list is the toolkit's, in
    // the toolkit's colours), and a choice there is the select's new value.
    const before = await select.inputValue();
    await select.click();
    const list = page.getByRole('menu');
    const listLook = await list.evaluate((element) => {
      const style = getComputedStyle(element);
      return { background: style.backgroundColor, color: style.color };
    });
    expect(listLook.background).toBe('rgb(23, 29, 46)');
    expect(listLook.color).toBe(tokens.foreground);
    const chosen = list.getByRole('menuitemradio', { checked: true });
    expect(await chosen.count()).toBe(1);
    const other = list.getByRole('menuitemradio', { checked: false }).first();
    const otherText = (await other.textContent())!.trim();
    await page.screenshot({ path: artifactPath(`chromium-minimum-${language}-select-dark.png`) });
    await other.click();
    await expect.poll(() => select.inputValue()).not.toBe(before);
    expect(await select.evaluate((element: HTMLSelectElement) => element.selectedOptions[0].label)).toBe(otherText);
    expect(await list.count()).toBe(0);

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

// What the smallest window must show whole in each language and theme.
describe.each(LANGUAGES_AND_THEMES)(
  'at the minimum window size, %s, %s theme',
  (language, colorScheme, locale, dictionary) => {
    const d = dictionary as Dictionary;
    const open = () => openDemoPage(browser(), url, { locale, colorScheme, viewport: MINIMUM });

    // Beside a name and an address that take all the room they can, the state column still reads
    // its words whole: "Connected" and a sign-in under way.
    it('reads a host list’s state words whole beside a long name and address', async () => {
      const page = await open();
      const shown = page.locator('.connections-page:not([hidden])');
      const toolbar = shown.locator('.hosts-toolbar');
      await toolbar.waitFor();
      await page.evaluate(
        (hosts) =>
          (window.__PEL_DEV_MOCK__ as unknown as DemoBackend).handle('ssh_hosts', () => ({
            configPath: '/home/demo/.ssh/config',
            hosts,
            warnings: [],
          })),
        [
          hostRecord('staging-database-replica-eu-west-02', 'staging-db-replica-02.eu-west.example.net', 'deployment'),
          hostRecord('web-1', 'web-1.example.net', 'deploy'),
          hostRecord('backup', 'backup.example.net', 'root'),
        ],
      );
      await toolbar.getByRole('button', { name: d.hosts.toolbar.reload }).click();
      await toolbar.getByRole('radio', { name: d.hosts.toolbar.list }).click();
      const row = (alias: string) => shown.locator(`.host-row[data-alias="${alias}"]`);
      await row('backup').press('Enter');
      // Connected, the terminal opens in front; the list is a click away.
      await page.locator('.xterm').waitFor();
      await page.getByRole('tab', { name: d.shell.connections }).click();
      await row('backup').getByText(d.hosts.card.connected, { exact: true }).waitFor();
      // The next sign-in stays under way.
      await page.evaluate(() =>
        (window.__PEL_DEV_MOCK__ as unknown as DemoBackend).handle('ssh_connect', (args, backend) => {
          void backend.send(backend.channelOf(args), { type: 'stage', stage: 'authenticating' });
          return new Promise(() => {});
        }),
      );
      await row('web-1').press('Enter');
      await row('web-1').getByText(d.hosts.card.authenticating, { exact: true }).waitFor();
      await page.mouse.move(0, 0);
      const states = await shown.locator('.host-row[data-alias]').evaluateAll((rows) =>
        rows.map((element) => {
          const cell = element.children[3];
          return { text: cell.textContent, cut: cell.scrollWidth > cell.clientWidth };
        }),
      );
      expect(states).toEqual([
        { text: '—', cut: false },
        { text: d.hosts.card.authenticating, cut: false },
        { text: d.hosts.card.connected, cut: false },
      ]);
      await page.screenshot({ path: artifactPath(`chromium-minimum-${language}-${colorScheme}-host-states.png`) });
    });

    // The command field shows the five lines it offers, and the dialog still fits the window.
    it('shows a new snippet’s command field five lines tall', async () => {
      const page = await open();
      await page.getByRole('button', { name: d.connections.nav.snippets, exact: true }).click();
      await page.getByRole('button', { name: d.snippets.new }).first().click();
      const dialog = page.getByRole('dialog', { name: d.snippets.newTitle });
      const field = dialog.getByRole('textbox', { name: d.snippets.command });
      const look = await field.evaluate((element: HTMLTextAreaElement) => {
        const style = getComputedStyle(element);
        return {
          rows: element.rows,
          height: element.clientHeight,
          // A line is at least as tall as the font is large.
          lines: Number.parseFloat(style.fontSize) * element.rows,
        };
      });
      expect(look.rows).toBe(5);
      expect(look.height).toBeGreaterThanOrEqual(look.lines);
      // The dialog fades in: judge it once it stands.
      await page.waitForTimeout(250);
      const save = await box(dialog.getByRole('button', { name: d.common.save }));
      expect(save.y + save.height).toBeLessThanOrEqual(MINIMUM.height);
      await page.screenshot({ path: artifactPath(`chromium-minimum-${language}-${colorScheme}-new-snippet.png`) });
    });
  },
);
