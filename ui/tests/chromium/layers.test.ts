// Dialogs, menus and side sheets of the demo preview in Chromium, at the smallest window and a
// common one, in both themes and both languages: every dialog and menu is opened the way a user
// opens it, and each of its buttons must be what lies under the middle of that button. The side
// sheet leaves nothing of its modal handling behind, and each settings section opens at its top.
import { describe, expect, inject, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';

import { en } from '../../src/i18n/dictionaries/en';
import { ru, type Dictionary } from '../../src/i18n/dictionaries/ru';
import { artifactPath, openDemoPage, useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

const OVERLAYS = '[role="dialog"], [role="alertdialog"], [role="menu"]';

// Names every button of the front overlay (the last one opened) that something else covers.
// A modal turns the pointer off for what lies behind it, so a plain hit test would look straight
// through a sheet drawn over the dialog; the probe turns the pointer on for every element first.
async function coveredButtons(page: Page, where: string): Promise<string[]> {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation.effect?.getTiming().iterations !== Infinity)
        .map((animation) => animation.finished),
    ),
  );
  return page.evaluate(
    ({ where, overlays }) => {
      const front = [...document.querySelectorAll<HTMLElement>(overlays)]
        .filter((element) => element.getClientRects().length > 0)
        .at(-1);
      if (!front) return [`no dialog or menu open in ${where}`];
      const probe = document.createElement('style');
      probe.textContent = '* { pointer-events: auto !important; }';
      document.head.append(probe);
      const faults: string[] = [];
      const name = (element: Element) =>
        `${element.tagName.toLowerCase()}.${element.className} “${(element.getAttribute('aria-label') ?? element.textContent ?? '').trim().slice(0, 40)}”`;
      const buttons = front.querySelectorAll<HTMLElement>(
        'button, a[href], [role="button"], [role="menuitem"], [role="menuitemradio"], [role="menuitemcheckbox"]',
      );
      // Drawn nowhere and catching no pointer: a native picker laid invisibly over its swatch.
      const ghost = (element: Element) => {
        probe.disabled = true;
        let opacity = 1;
        for (let at: Element | null = element; at !== null; at = at.parentElement)
          opacity *= Number(getComputedStyle(at).opacity);
        const catches = getComputedStyle(element).pointerEvents !== 'none';
        probe.disabled = false;
        return opacity === 0 && !catches;
      };
      for (const button of buttons) {
        if (!button.checkVisibility({ visibilityProperty: true })) continue;
        button.scrollIntoView({ block: 'nearest', inline: 'nearest' });
        const box = button.getBoundingClientRect();
        const x = box.left + box.width / 2;
        const y = box.top + box.height / 2;
        const hit = document.elementsFromPoint(x, y).find((element) => !ghost(element));
        if (hit === undefined) faults.push(`${name(button)} outside the window in ${where}`);
        else if (hit !== button && !button.contains(hit))
          faults.push(`${name(button)} covered by ${name(hit)} in ${where}`);
      }
      probe.remove();
      return faults;
    },
    { where, overlays: OVERLAYS },
  );
}

interface Tour {
  page: Page;
  d: Dictionary;
  // Checks the front overlay; with `keep` a screenshot of it is kept too.
  look(where: string, keep?: boolean): Promise<void>;
  shot(name: string): Promise<unknown>;
}

// Opens each menu whose trigger is shown in `scope` (one of each kind), checks it and closes it.
async function everyMenu(tour: Tour, scope: Locator, where: string): Promise<void> {
  const { page } = tour;
  const triggers = await scope.locator('[aria-haspopup="menu"]:visible:not(:disabled)').all();
  const kinds = new Set<string>();
  for (const trigger of triggers) {
    const kind = await trigger.evaluate((element) => `${element.tagName} ${element.className}`);
    if (kinds.has(kind)) continue;
    kinds.add(kind);
    const label = (await trigger.getAttribute('aria-label')) ?? (await trigger.textContent()) ?? kind;
    await trigger.click();
    await page.getByRole('menu').last().waitFor();
    await tour.look(`${where}, menu of “${label.trim()}”`);
    const sub = page.getByRole('menu').last().locator('[aria-haspopup="menu"]').first();
    if ((await sub.count()) > 0) {
      await sub.hover();
      await sub.press('ArrowRight');
      await expect.poll(() => page.getByRole('menu').count()).toBe(2);
      await tour.look(`${where}, submenu of “${label.trim()}”`);
      await page.keyboard.press('Escape');
    }
    await page.keyboard.press('Escape');
    await expect.poll(() => page.getByRole('menu').count()).toBe(0);
  }
}

async function nav(page: Page, label: string) {
  await page
    .getByRole('navigation')
    .getByRole('button', { name: new RegExp(`^${label}`) })
    .click();
}

const areas: Record<string, (tour: Tour) => Promise<void>> = {
  async hosts(tour) {
    const { page, d, look } = tour;
    const hosts = page.locator('.connections-page:not([hidden])');
    await everyMenu(tour, page.locator('#root'), 'hosts');
    const card = hosts.getByRole('group', { name: /^backup, / });
    await card.click({ button: 'right' });
    await page.getByRole('menu').waitFor();
    await look('hosts, menu of a card');
    await page.keyboard.press('Escape');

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
    await everyMenu(tour, editor, 'drawer');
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

  async pages(tour) {
    const { page, d, look } = tour;
    await nav(page, d.connections.nav.keychain);
    await everyMenu(tour, page.locator('#root'), 'keychain');
    await page.getByRole('button', { name: d.keys.page.create }).first().click();
    await page.getByRole('dialog').waitFor();
    await look('keychain, create');
    await page.keyboard.press('Escape');
    await nav(page, d.connections.nav.snippets);
    await everyMenu(tour, page.locator('#root'), 'snippets');
    await page.getByRole('button', { name: d.snippets.new }).click();
    await page.getByRole('dialog', { name: d.snippets.newTitle }).waitFor();
    await look('snippets, new');
    await page.keyboard.press('Escape');
    for (const where of [d.connections.nav.knownHosts, d.connections.nav.diagnostics, d.connections.nav.logs]) {
      await nav(page, where);
      await everyMenu(tour, page.locator('#root'), where);
    }
  },

  async files(tour) {
    const { page, d } = tour;
    await page.getByRole('tab', { name: d.shell.sftp }).click();
    await page.getByText('Documents').first().waitFor();
    await everyMenu(tour, page.locator('#root'), 'files');
    await page.getByText('Documents').first().click({ button: 'right' });
    await page.getByRole('menu').waitFor();
    await tour.look('files, menu of an entry');
    await page.keyboard.press('Escape');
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
      await everyMenu(tour, page.locator('.settings-content'), `settings ${section}`);
    }
    await page.getByRole('button', { name: d.shell.menu.label }).click();
    await page.getByRole('menuitem', { name: d.shell.menu.about }).click();
    await page.getByRole('dialog').waitFor();
    await look('about');
  },
};

const languages = [
  ['en', en, 'en-US'],
  ['ru', ru, 'ru-RU'],
] as const;
const schemes = ['light', 'dark'] as const;
const sizes = [
  [960, 600],
  [1280, 800],
] as const;

const cases = languages.flatMap(([language, d, locale]) =>
  schemes.flatMap((scheme) =>
    sizes.flatMap(([width, height]) =>
      Object.keys(areas).map(
        (area) => [area, language, scheme, `${width}×${height}`, d, locale, width, height] as const,
      ),
    ),
  ),
);

describe('dialogs and menus stand in front', () => {
  it.each(cases)(
    '%s in %s, %s theme, %s: nothing covers a button of a dialog or menu',
    async (area, language, scheme, _size, d, locale, width, height) => {
      const page = await openDemoPage(browser(), url, { locale, colorScheme: scheme, viewport: { width, height } });
      page.setDefaultTimeout(8000);
      await page
        .locator('.connections-page:not([hidden])')
        .getByRole('group', { name: /^backup, / })
        .waitFor();
      const faults: string[] = [];
      const shot = (where: string) =>
        page.screenshot({
          path: artifactPath(`chromium-layers-${language}-${scheme}-${width}x${height}-${where}.png`),
        });
      const tour = {
        page,
        d: d as Dictionary,
        shot,
        async look(where: string, keep = false) {
          faults.push(...(await coveredButtons(page, where)));
          if (keep) await shot(where.replaceAll(/[^a-z]+/g, '-'));
        },
      };
      await areas[area](tour);
      expect(faults).toEqual([]);
    },
    60_000,
  );
});

// What a modal layer sets on the page while it is open, as it stands now.
function modalTraces(page: Page) {
  return page.evaluate(() => ({
    bodyStyle: document.body.style.cssText,
    hidden: [...document.querySelectorAll('[data-aria-hidden], body > [aria-hidden="true"]')].map(
      (element) => element.id || element.className,
    ),
    inert: document.querySelectorAll('[inert]').length,
    focusGuards: document.querySelectorAll('[data-radix-focus-guard]').length,
  }));
}

// One plain click in the middle of the element, as a person makes it: no waiting for the page to
// accept it and no second try.
async function clickOnce(page: Page, target: Locator) {
  const box = (await target.boundingBox())!;
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

describe('the host sheet', () => {
  const d = en;
  const ways: Record<string, (page: Page, sheet: Locator) => Promise<void>> = {
    'its close button': (page, sheet) =>
      clickOnce(page, sheet.getByRole('button', { name: d.common.close, exact: true })),
    Escape: (page) => page.keyboard.press('Escape'),
    Cancel: (page, sheet) => clickOnce(page, sheet.getByRole('button', { name: d.common.cancel, exact: true })),
    'a click beside it': (page) => page.mouse.click(40, 300),
    'discarding changes when asked': async (page, sheet) => {
      await sheet.getByRole('textbox').first().fill('backup-renamed');
      await page.keyboard.press('Escape');
      await clickOnce(page, page.getByRole('alertdialog').getByRole('button', { name: d.hosts.drawer.discard }));
    },
    'deleting its block when asked, then discarding': async (page, sheet) => {
      await clickOnce(page, sheet.getByRole('button', { name: d.config.form.deleteBlock }));
      await clickOnce(page, page.getByRole('alertdialog').getByRole('button', { name: d.common.delete, exact: true }));
      await sheet.getByRole('button', { name: d.hosts.drawer.restoreBlock }).waitFor();
      await clickOnce(page, sheet.getByRole('button', { name: d.common.close, exact: true }));
      const question = page.getByRole('alertdialog', { name: d.hosts.drawer.discardTitle });
      await clickOnce(page, question.getByRole('button', { name: d.hosts.drawer.keepEditing }));
      await question.waitFor({ state: 'detached' });
      await clickOnce(page, sheet.getByRole('button', { name: d.common.close, exact: true }));
      await clickOnce(page, question.getByRole('button', { name: d.hosts.drawer.discard }));
    },
  };

  it.each(Object.keys(ways))(
    'closed by %s leaves nothing of its modal handling, and menus open on the first click',
    async (way) => {
      const page = await openDemoPage(browser(), url, { locale: 'en-US' });
      page.setDefaultTimeout(8000);
      const hosts = page.locator('.connections-page:not([hidden])');
      const card = hosts.getByRole('group', { name: /^backup, / });
      await card.waitFor();
      const before = await modalTraces(page);
      await card.hover();
      await card.getByRole('button', { name: d.hosts.card.edit, exact: true }).click();
      const sheet = page.getByRole('dialog', { name: 'backup' });
      await sheet.getByRole('textbox').first().waitFor();
      expect(await modalTraces(page)).not.toEqual(before);

      await ways[way](page, sheet);
      await sheet.waitFor({ state: 'detached' });
      expect(await modalTraces(page)).toEqual(before);

      await clickOnce(page, page.getByRole('button', { name: d.shell.menu.label }));
      await page.getByRole('menuitem', { name: d.shell.menu.settings }).waitFor({ timeout: 2000 });
      expect(await coveredButtons(page, 'main menu')).toEqual([]);
      await page.keyboard.press('Escape');
      await expect.poll(() => page.getByRole('menu').count()).toBe(0);
      await clickOnce(page, page.getByRole('button', { name: d.hosts.toolbar.moreAdd }));
      await page.getByRole('menuitem', { name: d.hosts.toolbar.newGroup }).waitFor({ timeout: 2000 });
      expect(await coveredButtons(page, 'add menu')).toEqual([]);
      await page.keyboard.press('Escape');
      await clickOnce(page, page.getByRole('button', { name: d.shell.menu.label }));
      await clickOnce(page, page.getByRole('menuitem', { name: d.shell.menu.settings }));
      await page.getByRole('heading', { name: d.settings.sections.appearance, level: 2 }).waitFor({ timeout: 2000 });
    },
  );
});

describe('the stacking order', () => {
  it('runs page < drawer < backdrop < dialog < menu < notice < pointer, and every z-index of the style sheets is one of its steps', async () => {
    const page = await openDemoPage(browser(), url, { locale: 'en-US' });
    const { steps, declared } = await page.evaluate(() => {
      const root = getComputedStyle(document.documentElement);
      const names = ['page', 'drawer', 'backdrop', 'dialog', 'menu', 'notice', 'pointer'];
      const steps = names.map((name) => Number(root.getPropertyValue(`--layer-${name}`)));
      const declared: string[] = [];
      const walk = (rules: CSSRuleList) => {
        for (const rule of rules) {
          if (rule instanceof CSSStyleRule) {
            const value = rule.style.getPropertyValue('z-index');
            if (value !== '') declared.push(`${rule.selectorText}: ${value}`);
          }
          if ('cssRules' in rule) walk((rule as CSSGroupingRule).cssRules);
        }
      };
      for (const sheet of document.styleSheets) walk(sheet.cssRules);
      return { steps, declared };
    });
    expect(steps.every((step, index) => Number.isInteger(step) && (index === 0 || step > steps[index - 1]))).toBe(true);
    expect(declared.length).toBeGreaterThan(0);
    expect(
      declared.filter((line) => !/: var\(--layer-(page|drawer|backdrop|dialog|menu|notice|pointer)\)$/.test(line)),
    ).toEqual([]);
  });
});
