// The host sheet leaves nothing of its modal handling behind however it closes, and the stacking
// order of the style sheets holds in the page.
import { describe, expect, inject, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';

import { en } from '../../src/i18n/dictionaries/en';
import { openDemoPage, useChromium } from '../support/chromium';
import { coveredButtons } from '../support/layers';

const url = inject('previewUrl');
const browser = useChromium();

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

// One plain click in the middle of the element, as a person makes it: on what they see take the
// pointer there (a layer that has just opened may not take it yet on a busy machine, or may still
// be moving into place), with no second try. A leftover layer over the element holds the point,
// and the click never comes.
async function clickOnce(page: Page, target: Locator) {
  const middle = () =>
    target.evaluate((element) => {
      const box = element.getBoundingClientRect();
      const x = box.left + box.width / 2;
      const y = box.top + box.height / 2;
      const hit = document.elementFromPoint(x, y);
      return hit !== null && element.contains(hit) ? { x, y } : null;
    });
  let point: { x: number; y: number } | null = null;
  await expect.poll(async () => (point = await middle())).not.toBeNull();
  await page.mouse.click(point!.x, point!.y);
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
      await page.getByRole('menuitem', { name: d.shell.menu.settings }).waitFor();
      expect(await coveredButtons(page, 'main menu')).toEqual([]);
      await page.keyboard.press('Escape');
      await expect.poll(() => page.getByRole('menu').count()).toBe(0);
      await clickOnce(page, page.getByRole('button', { name: d.hosts.toolbar.moreAdd }));
      await page.getByRole('menuitem', { name: d.hosts.toolbar.newGroup }).waitFor();
      expect(await coveredButtons(page, 'add menu')).toEqual([]);
      await page.keyboard.press('Escape');
      await clickOnce(page, page.getByRole('button', { name: d.shell.menu.label }));
      await clickOnce(page, page.getByRole('menuitem', { name: d.shell.menu.settings }));
      await page.getByRole('heading', { name: d.settings.sections.appearance, level: 2 }).waitFor();
    },
  );
});

describe('a notice shown while the host sheet is open', () => {
  it('stands beside the sheet and covers none of its buttons, at the smallest window too', async () => {
    for (const viewport of [
      { width: 960, height: 600 },
      { width: 1280, height: 800 },
    ]) {
      const page = await openDemoPage(browser(), url, { locale: 'en-US' });
      page.setDefaultTimeout(8000);
      await page.setViewportSize(viewport);
      const card = page.locator('.connections-page:not([hidden])').getByRole('group', { name: /^backup, / });
      await card.hover();
      await card.getByRole('button', { name: en.hosts.card.edit, exact: true }).click();
      const sheet = page.getByRole('dialog', { name: 'backup' });
      await sheet.getByRole('textbox').first().waitFor();
      await page.evaluate(() =>
        window.__PEL_TEST__.showErrorNotice({
          kind: 'io',
          message: 'a notice long enough to take two lines of the stack',
        }),
      );
      const notice = page.locator('.notice');
      await notice.waitFor();
      const where = `the sheet at ${viewport.width} x ${viewport.height}`;
      expect(await coveredButtons(page, where)).toEqual([]);
      const [sheetBox, noticeBox] = [(await sheet.boundingBox())!, (await notice.boundingBox())!];
      expect(noticeBox.x + noticeBox.width).toBeLessThanOrEqual(sheetBox.x);
      expect(noticeBox.x).toBeGreaterThanOrEqual(0);
      await page.close();
    }
  });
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
