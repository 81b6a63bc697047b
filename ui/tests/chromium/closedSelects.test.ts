// A closed drop-down in the engine that moves a closed select's value from the keyboard: no key
// changes the value where the user cannot see it. Each key opens the list (highlighting where it
// points) or does nothing; Escape then leaves the setting as it was, and nothing is saved.
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';

import { artifactPath, demoCalls, openDemoPage, useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

async function terminalSettings(): Promise<Page> {
  const page = await openDemoPage(browser(), url, { locale: 'en-US' });
  await page.evaluate(() => window.__PEL_TEST__.workspace.openSettings('terminal'));
  await page.locator('#terminal-scrollback').waitFor();
  return page;
}

// The choice the open list highlights, or null while no list is open.
const highlighted = (page: Page) =>
  page.evaluate(() => {
    const list = document.querySelector('.select-menu');
    if (list === null) return null;
    return list.querySelector('[data-highlighted]')?.textContent?.trim() ?? '';
  });

describe('a closed drop-down', () => {
  // [the select, the key, what the open list highlights (null: no list opens)]
  const cases: [string, string, string | null][] = [
    ['Scrollback', 'ArrowUp', '10,000 lines'],
    ['Scrollback', 'ArrowDown', '10,000 lines'],
    ['Scrollback', 'PageUp', '10,000 lines'],
    ['Scrollback', 'PageDown', '10,000 lines'],
    ['Scrollback', 'Home', '1,000 lines'],
    ['Scrollback', 'End', '100,000 lines'],
    ['Scrollback', 'ArrowLeft', null],
    ['Scrollback', 'ArrowRight', null],
    ['Scrollback', '5', '5,000 lines'],
    ['Font', 'ArrowUp', 'JetBrains Mono — bundled with the app'],
    ['Font', 'End', 'Courier New — everywhere'],
    ['Font', 'm', 'Menlo — macOS'],
  ];

  it('opens its list or does nothing for every key that would move it, and saves nothing', async () => {
    const page = await terminalSettings();
    const selects = {
      Scrollback: page.locator('#terminal-scrollback'),
      Font: page.locator('.settings-view select').filter({ has: page.locator('option[value="Menlo"]') }),
    };
    const before = {
      Scrollback: await selects.Scrollback.inputValue(),
      Font: await selects.Font.inputValue(),
    };
    expect(before).toEqual({ Scrollback: '10000', Font: 'JetBrains Mono' });
    const saved = (await demoCalls(page, 'terminal_settings_set')).length;
    const seen: [string, string, string | null][] = [];
    for (const [name, key, wanted] of cases) {
      const select = selects[name as keyof typeof selects];
      await select.focus();
      await page.keyboard.press(key);
      // A list that should not open is given a moment to appear.
      if (wanted === null) await page.waitForTimeout(150);
      else await expect.poll(() => highlighted(page), { message: `${name}, ${key}` }).toBe(wanted);
      seen.push([name, key, await highlighted(page)]);
      if (key === 'End' && name === 'Scrollback')
        await page.screenshot({ path: artifactPath('chromium-select-end.png') });
      await page.keyboard.press('Escape');
      await expect.poll(() => highlighted(page)).toBeNull();
      expect([name, key, await select.inputValue()]).toEqual([name, key, before[name as keyof typeof before]]);
    }
    expect(seen).toEqual(cases);
    expect(await demoCalls(page, 'terminal_settings_set')).toHaveLength(saved);
  });
});
