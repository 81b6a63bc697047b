// The tour's own check on a small page of its own: a button that something covers is named, a
// dialog that opens only after a wait is still checked, every trigger is opened even when two
// share a class, and an item that should open something but opens nothing fails the tour.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';

import { en } from '../../src/i18n/dictionaries/en';
import type { Dictionary } from '../../src/i18n/dictionaries/ru';
import { useChromium } from '../support/chromium';
import { coveredButtons, everyOverlay, sweep, type Tour } from '../support/layers';

const browser = useChromium();

// Two look-alike menu buttons. “Rename…” opens its dialog only after a wait, as one does that
// asks the core first, and a sheet left over the page covers that dialog's OK; “Forget…” opens
// nothing at all. Escape closes the front overlay.
const FIXTURE = `<!doctype html>
<style>.sheet { position: fixed; inset: 0; }</style>
<button class="menu-button" aria-haspopup="menu" data-menu="file">File</button>
<button class="menu-button" aria-haspopup="menu" data-menu="host">Host</button>
<script>
  const menus = { file: [['Rename…', true]], host: [['Forget…', false]] };
  function dialog() {
    const box = document.createElement('div');
    box.setAttribute('role', 'dialog');
    box.innerHTML = '<button>OK</button>';
    const sheet = document.createElement('div');
    sheet.className = 'sheet';
    document.body.append(box, sheet);
  }
  for (const button of document.querySelectorAll('.menu-button'))
    button.addEventListener('click', () => {
      const menu = document.createElement('div');
      menu.setAttribute('role', 'menu');
      for (const [text, opens] of menus[button.dataset.menu]) {
        const item = document.createElement('div');
        item.setAttribute('role', 'menuitem');
        item.textContent = text;
        item.addEventListener('click', () => {
          menu.remove();
          if (opens) setTimeout(dialog, 400);
        });
        menu.append(item);
      }
      document.body.append(menu);
    });
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    const front = [...document.querySelectorAll('[role="dialog"], [role="menu"]')].at(-1);
    if (front?.getAttribute('role') === 'dialog') document.querySelector('.sheet')?.remove();
    front?.remove();
  });
</script>`;

async function fixture(): Promise<{ page: Page; tour: Tour; faults: string[] }> {
  const page = await (await browser().newContext()).newPage();
  page.setDefaultTimeout(8000);
  await page.setContent(FIXTURE);
  const faults: string[] = [];
  const tour: Tour = {
    page,
    d: en as Dictionary,
    shot: async () => undefined,
    async look(where: string) {
      faults.push(...(await coveredButtons(page, where)));
    },
  };
  return { page, tour, faults };
}

describe('the check of dialogs and menus', () => {
  it('names a covered button of a dialog that opens only after a wait', async () => {
    const { page, tour, faults } = await fixture();
    await sweep(tour, 'file menu', () => page.getByRole('button', { name: 'File' }).click());
    expect(faults).toEqual(['button. “OK” covered by div.sheet “” in file menu → “Rename…”']);
  });

  it('opens look-alike triggers each, and fails on an item that opens nothing', async () => {
    const { page, tour, faults } = await fixture();
    const started = Date.now();
    await expect(everyOverlay(tour, page.locator('body'), 'page')).rejects.toThrow(
      /page, “Host” → “Forget…” opened nothing/,
    );
    // Only after the bound it gives a dialog that waits for an answer.
    expect(Date.now() - started).toBeGreaterThan(4000);
    expect(faults).toEqual(['button. “OK” covered by div.sheet “” in page, “File” → “Rename…”']);
  });
});
