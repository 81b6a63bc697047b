// The Ternwick panel view on the demo preview in Chromium, whose stand-in core embeds the panel:
// the panel follows the content area and gives way to the page's own menu.
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';

import type { DemoBackend } from '../../dev/preview/backend';
import { artifactPath, openDemoPage, useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

function panelCalls(page: Page): Promise<{ command: string; bounds?: unknown; at: number }[]> {
  return page.evaluate(() =>
    (window.__PEL_DEV_MOCK__ as unknown as DemoBackend).calls
      .filter((call) => call.command.startsWith('platform_view_') && call.command !== 'platform_view_subscribe')
      .map((call) => ({ command: call.command, bounds: call.args.bounds, at: call.at })),
  );
}

async function signedIn(): Promise<Page> {
  const page = await openDemoPage(browser(), url, { locale: 'en-US' });
  await page.evaluate(async () => {
    await window.__PEL_TEST__.api.accountApi.login(() => {});
    await window.__PEL_TEST__.account.load();
  });
  return page;
}

describe('Ternwick panel view', () => {
  it('shows the panel over the content area, hides it under the main menu and shows it again 150 ms after', async () => {
    const page = await signedIn();
    await page.getByRole('tab', { name: 'Ternwick' }).click();
    await expect.poll(async () => (await panelCalls(page)).map((call) => call.command)).toEqual(['platform_view_show']);
    const area = await page.locator('.platform-content').boundingBox();
    expect((await panelCalls(page))[0].bounds).toEqual({
      x: area!.x,
      y: area!.y,
      width: area!.width,
      height: area!.height,
    });
    expect(area!.width).toBe(1280);
    await page.screenshot({ path: artifactPath('chromium-ternwick-view.png') });

    // The moment the last overlay closes, on the page's own clock.
    await page.evaluate(() => {
      const { count } = window.__PEL_TEST__.occlusion;
      count.subscribe(() => {
        if (count.get() === 0) Object.assign(window, { overlaysClosedAt: performance.now() });
      });
    });
    await page.getByRole('button', { name: 'Settings and app information' }).click();
    await page.getByRole('menu').waitFor();
    await expect
      .poll(async () => (await panelCalls(page)).map((call) => call.command))
      .toEqual(['platform_view_show', 'platform_view_hide']);
    await page.keyboard.press('Escape');
    await page.getByRole('menu').waitFor({ state: 'detached' });
    await expect.poll(async () => (await panelCalls(page)).length).toBe(3);
    const [first, , again] = await panelCalls(page);
    expect(again).toMatchObject({ command: 'platform_view_show', bounds: first.bounds });
    const closedAt = await page.evaluate(() => (window as unknown as { overlaysClosedAt: number }).overlaysClosedAt);
    expect(again.at - closedAt).toBeGreaterThanOrEqual(150);
  });
});
