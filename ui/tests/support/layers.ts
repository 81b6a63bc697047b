// The tour of the dialogs and menus of the demo preview in Chromium: each is opened the way a user
// opens it, and each of its buttons must be what lies under the middle of that button. Every
// area of the tour runs at the smallest window and a common one, in both themes and languages.
import { describe, expect, it } from 'vitest';
import type { Browser, Locator, Page } from 'playwright-core';

import { en } from '../../src/i18n/dictionaries/en';
import { ru, type Dictionary } from '../../src/i18n/dictionaries/ru';
import { artifactPath, openDemoPage } from './chromium';

export const OVERLAYS = '[role="dialog"], [role="alertdialog"], [role="menu"]';

// Names every button of the front overlay (the last one opened) that something else covers.
// A modal turns the pointer off for what lies behind it, so a plain hit test would look straight
// through a sheet drawn over the dialog; the probe turns the pointer on for every element first.
export async function coveredButtons(page: Page, where: string): Promise<string[]> {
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

export interface Tour {
  page: Page;
  d: Dictionary;
  // Checks the front overlay; with `keep` a screenshot of it is kept too.
  look(where: string, keep?: boolean): Promise<void>;
  shot(name: string): Promise<unknown>;
}

export const overlayCount = (page: Page) => page.locator(OVERLAYS).count();

// How long a trigger or an item may take to open what it opens: some wait for the core's answer
// first, so the next frame is not enough, but one that opens nothing in this time is a fault.
export const OPEN_BOUND_MS = 5000;

// Items ending in “…” that open a part of the page instead of a dialog (a side panel, another
// page), by their text: what shows once it has opened, and how the tour goes back to where the
// menu opens when the item took it away.
export type Elsewhere = Record<string, { shows: () => Locator; back?: () => Promise<unknown> }>;

async function overlayAbove(page: Page, base: number, what: string): Promise<void> {
  try {
    await page.waitForFunction(
      ({ overlays, base }) => document.querySelectorAll(overlays).length > base,
      { overlays: OVERLAYS, base },
      { timeout: OPEN_BOUND_MS },
    );
  } catch {
    throw new Error(`${what} opened nothing within ${OPEN_BOUND_MS} ms`);
  }
}

// Closes what was opened since there were `base` overlays.
export async function closeTo(page: Page, base: number) {
  for (let tries = 0; tries < 3 && (await overlayCount(page)) > base; tries++) await page.keyboard.press('Escape');
  await expect.poll(() => overlayCount(page)).toBe(base);
}

// Opens an overlay with `open` and checks it, then its first submenu, then each dialog that one of
// its items ending in “…” opens (such an item asks or shows more before it acts), or, for an item
// of `elsewhere`, waits until the part of the page it opens shows.
export async function sweep(
  tour: Tour,
  where: string,
  open: () => Promise<unknown>,
  elsewhere: Elsewhere = {},
): Promise<void> {
  const { page } = tour;
  const base = await overlayCount(page);
  const opened = async () => {
    await open();
    await overlayAbove(page, base, where);
    await expect.poll(() => overlayCount(page)).toBe(base + 1);
    return page.locator(OVERLAYS).last();
  };
  const menu = await opened();
  await tour.look(where);
  const asking = await menu
    .locator('[role="menuitem"]:not([data-disabled])')
    .evaluateAll((items) => items.map((item) => item.textContent!.trim()).filter((text) => text.endsWith('…')));
  // Held as the element: once the pointer rests on it the submenu opens and is the front overlay.
  const subs = menu.locator('[aria-haspopup="menu"]:not([data-disabled])');
  const sub = (await subs.count()) > 0 ? await subs.first().elementHandle() : null;
  if (sub !== null) {
    await sub.hover();
    await sub.press('ArrowRight');
    await overlayAbove(page, base + 1, `${where}, submenu`);
    await tour.look(`${where}, submenu`);
    await page.keyboard.press('Escape');
  }
  await closeTo(page, base);
  for (const item of new Set(asking)) {
    const menu = await opened();
    const left = await menu.elementHandle();
    await menu.getByRole('menuitem', { name: item, exact: true }).click();
    await page.waitForFunction((element) => !element.isConnected, left);
    const other = elsewhere[item];
    if (other) {
      await other.shows().waitFor({ state: 'visible', timeout: OPEN_BOUND_MS });
      await other.back?.();
      continue;
    }
    await overlayAbove(page, base, `${where} → “${item}”`);
    await tour.look(`${where} → “${item}”`);
    await closeTo(page, base);
  }
}

// Sweeps each menu and pop-over whose trigger is shown in `scope`. Every trigger is opened, also
// those that look alike (one class may stand for different menus), but each element only once
// in a tour: the shell's own triggers show on every page.
export async function everyOverlay(
  tour: Tour,
  scope: Locator,
  where: string,
  elsewhere: Elsewhere = {},
): Promise<void> {
  const triggers = await scope
    .locator('[aria-haspopup="menu"]:visible:not(:disabled), [aria-haspopup="dialog"]:visible:not(:disabled)')
    .all();
  for (const trigger of triggers) {
    const fresh = await trigger.evaluate((element) => {
      const tour = window as unknown as { __layersOpened?: WeakSet<Element> };
      tour.__layersOpened ??= new WeakSet();
      if (tour.__layersOpened.has(element)) return false;
      tour.__layersOpened.add(element);
      return true;
    });
    if (!fresh) continue;
    const label = ((await trigger.getAttribute('aria-label')) ?? (await trigger.textContent()) ?? '').trim();
    await sweep(tour, `${where}, “${label}”`, () => trigger.click(), elsewhere);
  }
}

// Opens the dialog that a plain button opens, checks it and closes it.
export async function dialogOf(tour: Tour, button: Locator, where: string): Promise<void> {
  const { page } = tour;
  const base = await overlayCount(page);
  await button.click();
  await overlayAbove(page, base, where);
  await expect.poll(() => overlayCount(page)).toBe(base + 1);
  await tour.look(where);
  await closeTo(page, base);
}

// A text of the dictionaries up to its first placeholder, as the start of a name.
export function before(text: string): RegExp {
  return new RegExp(`^${text.split('{')[0].replaceAll(/[.*+?^$()|[\]\\]/g, '\\$&')}`);
}

export async function nav(page: Page, label: string) {
  await page
    .getByRole('navigation')
    .getByRole('button', { name: new RegExp(`^${label}`) })
    .click();
}

const languages = [
  ['en', en, 'en-US'],
  ['ru', ru, 'ru-RU'],
] as const;
const schemes = ['light', 'dark'] as const;
const sizes = [
  [960, 600],
  [1280, 800],
] as const;

export type Area = (tour: Tour) => Promise<void>;

// One test per area, window and theme in one language, each on a fresh page of the hosts page.
export function describeTours(
  browser: () => Browser,
  url: string,
  only: 'en' | 'ru',
  areas: Record<string, Area>,
): void {
  const cases = languages
    .filter(([language]) => language === only)
    .flatMap(([language, d, locale]) =>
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
        const tour: Tour = {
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
      90_000,
    );
  });
}
