// The shell on the demo preview in Chromium: the page's own window buttons and drag areas exist
// only for Windows, follow the window's maximised state, and the page draws in both themes.
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';

import type { DemoBackend } from '../../dev/preview/backend';
import { artifactPath, openDemoPage, useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

const WINDOWS_AGENT =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36';
const LINUX_AGENT =
  'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36';

function open(options: { userAgent?: string; colorScheme?: 'light' | 'dark' } = {}): Promise<Page> {
  return openDemoPage(browser(), url, { locale: 'en-US', ...options });
}

function hostCalls(page: Page): Promise<string[]> {
  return page.evaluate(() =>
    (window.__PEL_DEV_MOCK__ as unknown as DemoBackend).calls
      .map((call) => call.command)
      .filter((name) => name.startsWith('host:window.')),
  );
}

describe('window chrome', () => {
  it('on Windows: window buttons and drag areas, and Restore after a double click maximises', async () => {
    const page = await open({ userAgent: WINDOWS_AGENT });
    for (const name of ['Minimize', 'Maximize', 'Close'])
      await page.getByRole('button', { name, exact: true }).waitFor();
    const dragAreas = await page.evaluate(() =>
      [...document.querySelectorAll('[data-window-drag]')].map((element) => element.className || element.tagName),
    );
    expect(dragAreas).toEqual(['title-bar', 'title-logo', 'tab-list', 'title-stretch']);
    const buttonHeight = await page.getByRole('button', { name: 'Close', exact: true }).evaluate((element) => {
      const box = element.getBoundingClientRect();
      return [box.width, box.height, window.innerWidth - box.right];
    });
    expect(buttonHeight).toEqual([46, 43, 0]);

    // A press on a drag area moves the window; a press on a tab inside the bar does not. The
    // buttons asked the state when they appeared (the development build mounts them twice).
    const initial = await hostCalls(page);
    expect(new Set(initial)).toEqual(new Set(['host:window.is_maximized']));
    const since = async () => (await hostCalls(page)).slice(initial.length);
    await page.locator('.title-stretch').click();
    await page.getByRole('tab', { name: 'Connections' }).click();
    expect(await since()).toEqual(['host:window.start_dragging']);

    // The second press of a double click toggles maximised; the resize that follows makes the
    // buttons ask again.
    await page.locator('.title-stretch').dblclick();
    await page.getByRole('button', { name: 'Restore', exact: true }).waitFor();
    expect(await since()).toEqual([
      'host:window.start_dragging',
      'host:window.start_dragging',
      'host:window.toggle_maximize',
      'host:window.is_maximized',
    ]);
    await page.getByRole('button', { name: 'Restore', exact: true }).click();
    await page.getByRole('button', { name: 'Maximize', exact: true }).waitFor();
  });

  it('asks the maximised state when the buttons appear', async () => {
    const page = await open({ userAgent: WINDOWS_AGENT });
    await page.addInitScript(() => {
      window.__PEL_DEV_MOCK_SETUP__ = [(backend) => backend.handle('host:window.is_maximized', () => true)];
    });
    await page.reload();
    await page.getByRole('button', { name: 'Restore', exact: true }).waitFor();
  });

  it('on Linux: neither window buttons nor drag areas', async () => {
    const page = await open({ userAgent: LINUX_AGENT });
    await page.getByRole('tab', { name: 'Connections' }).waitFor();
    expect(await page.locator('[data-window-drag]').count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Minimize', exact: true }).count()).toBe(0);
    await page.locator('.title-bar').dblclick();
    expect(await hostCalls(page)).toEqual([]);
  });
});

// An arrow key held as a person holds it: the radio group moves the focus a moment after the
// key goes down and selects what it focused while the key is still down.
async function arrow(page: Page, key: string) {
  const before = await page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? null);
  await page.keyboard.down(key);
  await page.waitForFunction(
    (previous) => (document.activeElement?.getAttribute('aria-label') ?? null) !== previous,
    before,
  );
  await page.keyboard.up(key);
}

describe('themes', () => {
  it.each([
    ['light', '#e3e7f0', 'rgb(227, 231, 240)'],
    ['dark', '#0b1020', 'rgb(11, 16, 32)'],
  ] as const)('draws the settings in the %s theme (title bar %s)', async (scheme, _hex, titleBar) => {
    const page = await open({ colorScheme: scheme });
    await page.getByRole('button', { name: 'Settings and app information' }).click();
    await page.getByRole('menuitem', { name: 'Settings' }).click();
    await page.getByRole('heading', { name: 'Appearance', level: 2 }).waitFor();
    await page.getByRole('switch', { name: 'System notifications' }).and(page.locator(':enabled')).waitFor();
    expect(await page.locator('.title-bar').evaluate((element) => getComputedStyle(element).backgroundColor)).toBe(
      titleBar,
    );
    await page.screenshot({ path: artifactPath(`chromium-settings-${scheme}.png`) });
    await page.getByRole('button', { name: 'Settings and app information' }).click();
    await page.getByRole('menuitem', { name: 'About Pellmora' }).click();
    await page.getByRole('dialog').getByText('Linux · x64 (web preview with demo data)').waitFor();
    expect(await page.evaluate(() => window.__PEL_TEST__.openOverlays())).toBe(1);
    await page.screenshot({ path: artifactPath(`chromium-about-${scheme}.png`) });
  });

  it('moves through the theme cards and accent swatches with wrapping arrow keys', async () => {
    const page = await open({ colorScheme: 'light' });
    await page.evaluate(() => window.__PEL_TEST__.workspace.openSettings('appearance'));
    const themes = page.getByRole('radiogroup', { name: 'Theme' });
    await themes.getByRole('radio', { name: 'System' }).click();
    await arrow(page, 'ArrowRight');
    expect(await themes.getByRole('radio', { checked: true }).getAttribute('aria-label')).toBe('Light');
    expect(await page.evaluate(() => window.__PEL_TEST__.appearance.get().preference)).toBe('light');
    const accents = page.getByRole('radiogroup', { name: 'Accent color' });
    await accents.getByRole('radio', { name: 'Blue' }).focus();
    await arrow(page, 'ArrowLeft');
    expect(await accents.getByRole('radio', { checked: true }).getAttribute('aria-label')).toBe('Graphite');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Graphite');
    expect(await page.evaluate(() => document.documentElement.dataset.accent)).toBe('slate');
  });
});
