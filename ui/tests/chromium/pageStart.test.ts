// The demo preview in Chromium: the pre-paint script paints the stored theme before the
// interface's module runs, survives a storage that throws, and the page then runs on the
// stand-in core through the same command layer as inside the host.
import { describe, expect, inject, it } from 'vitest';
import type { BrowserContextOptions, Page } from 'playwright-core';

import { artifactPath, useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

interface Options extends BrowserContextOptions {
  // Runs in the page before any of its own scripts.
  before?: string;
  // Refuses every script file, so only the start page's inline script runs.
  withoutModule?: boolean;
}

async function open({ before, withoutModule, ...context }: Options): Promise<Page> {
  const page = await (await browser().newContext(context)).newPage();
  if (before) await page.addInitScript(before);
  if (withoutModule) await page.route('**/*.js', (route) => route.abort());
  await page.goto(url);
  return page;
}

const firstPaint = (page: Page) =>
  page.evaluate(() => {
    const root = document.documentElement;
    return {
      dark: root.classList.contains('dark'),
      accent: root.getAttribute('data-accent'),
      lang: root.lang,
      background: getComputedStyle(root).backgroundColor,
      moduleRan: document.getElementById('root')!.childElementCount > 0,
    };
  });

// The colour of the screenshot's middle pixel, read back by decoding the picture in a blank
// page of the same browser.
async function paintedColour(page: Page, name: string): Promise<string> {
  const shot = await page.screenshot({ path: artifactPath(name) });
  const reader = await browser().newPage();
  try {
    return await reader.evaluate(async (base64) => {
      const image = new Image();
      image.src = `data:image/png;base64,${base64}`;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext('2d')!;
      context.drawImage(image, 0, 0);
      const [r, g, b] = context.getImageData(image.width >> 1, image.height >> 1, 1, 1).data;
      return `rgb(${r}, ${g}, ${b})`;
    }, shot.toString('base64'));
  } finally {
    await reader.close();
  }
}

describe('pre-paint', () => {
  it('paints a stored "dark" before the module runs, on a light system', async () => {
    const page = await open({
      colorScheme: 'light',
      locale: 'ru-RU',
      withoutModule: true,
      before: `localStorage.setItem('pel-desktop:theme', 'dark'); localStorage.setItem('pel-desktop:accent', 'teal');`,
    });
    expect(await firstPaint(page)).toEqual({
      dark: true,
      accent: 'teal',
      lang: 'ru',
      background: 'rgb(15, 20, 36)',
      moduleRan: false,
    });
    expect(await paintedColour(page, 'chromium-prepaint-dark.png')).toBe('rgb(15, 20, 36)');
  });

  it('with a throwing localStorage gives light, blue and the system language', async () => {
    const page = await open({
      colorScheme: 'dark',
      locale: 'de-DE',
      withoutModule: true,
      before: `Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('denied', 'SecurityError'); } });`,
    });
    expect(await firstPaint(page)).toEqual({
      dark: false,
      accent: 'blue',
      lang: 'en',
      background: 'rgb(238, 241, 247)',
      moduleRan: false,
    });
  });
});
