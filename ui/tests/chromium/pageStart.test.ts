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
      moduleRan: document.querySelector('#root .app-shell') !== null,
    };
  });

// The colours of the screenshot at the given points, read back by decoding the picture in a
// blank page of the same browser.
async function paintedColours(page: Page, name: string, points: [number, number][]): Promise<string[]> {
  const shot = await page.screenshot({ path: artifactPath(name) });
  const reader = await browser().newPage();
  try {
    return await reader.evaluate(
      async ({ base64, points }) => {
        const image = new Image();
        image.src = `data:image/png;base64,${base64}`;
        await image.decode();
        const canvas = document.createElement('canvas');
        canvas.width = image.width;
        canvas.height = image.height;
        const context = canvas.getContext('2d')!;
        context.drawImage(image, 0, 0);
        return points.map(([x, y]) => {
          const [r, g, b] = context.getImageData(x, y, 1, 1).data;
          return `rgb(${r}, ${g}, ${b})`;
        });
      },
      { base64: shot.toString('base64'), points },
    );
  } finally {
    await reader.close();
  }
}

async function paintedColour(page: Page, name: string): Promise<string> {
  const size = page.viewportSize()!;
  return (await paintedColours(page, name, [[size.width >> 1, size.height >> 1]]))[0];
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

  it.each([
    ['dark', 'rgb(11, 16, 32)', 'rgb(15, 20, 36)'],
    ['light', 'rgb(227, 231, 240)', 'rgb(238, 241, 247)'],
  ] as const)(
    'draws the window frame in %s before the module runs: title bar, navigation, content',
    async (theme, chrome, content) => {
      const page = await open({
        colorScheme: theme === 'dark' ? 'light' : 'dark',
        viewport: { width: 1000, height: 700 },
        withoutModule: true,
        before: `localStorage.setItem('pel-desktop:theme', '${theme}');`,
      });
      expect((await firstPaint(page)).moduleRan).toBe(false);
      // The title bar across the top, the navigation column on the left, the content beside it.
      const points: [number, number][] = [
        [500, 20],
        [100, 400],
        [600, 400],
      ];
      expect(await paintedColours(page, `chromium-start-frame-${theme}.png`, points)).toEqual([
        chrome,
        chrome,
        content,
      ]);
    },
  );

  it('gives way to the interface once the module runs', async () => {
    const page = await open({ locale: 'en-US' });
    await page.waitForFunction(() => '__PEL_TEST__' in window);
    await page.getByRole('button', { name: 'Hosts', exact: true }).waitFor();
    expect(await page.locator('.start-frame').count()).toBe(0);
  });
});
