// The files view on the demo preview in Chromium: browsing this computer, a host in the right
// pane, a copy to the other pane with its job in the transfers panel, and a row dragged onto a
// folder of the other pane.
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';

import type { DemoBackend } from '../../dev/preview/backend';
import { artifactPath, openDemoPage, useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

function transferRequests(page: Page): Promise<Record<string, unknown>[]> {
  return page.evaluate(() =>
    (window.__PEL_DEV_MOCK__ as unknown as DemoBackend).calls
      .filter((call) => call.command === 'transfer_start')
      .map((call) => (call.args as { request: Record<string, unknown> }).request),
  );
}

describe('files view on the demo preview', () => {
  it('browses, opens a host on the right, copies with F5 and drags a row onto a remote folder', async () => {
    const page = await openDemoPage(browser(), url, { locale: 'en-US' });
    await page.getByRole('tab', { name: 'SFTP' }).click();
    const left = page.getByRole('region', { name: 'Panel: this computer' }).first();
    const leftList = left.getByRole('grid', { name: 'Folder contents' });
    await leftList.getByRole('row', { name: /Documents/ }).waitFor();
    // Hidden files stay out until the switch; the footer counts what is shown.
    expect(await leftList.getByRole('row', { name: /\.bashrc/ }).count()).toBe(0);
    await left.getByRole('button', { name: 'Show hidden files' }).click();
    await leftList.getByRole('row', { name: /\.bashrc/ }).waitFor();
    await left.getByRole('button', { name: 'Hide hidden files' }).click();

    await leftList.getByRole('row', { name: /Documents/ }).dblclick();
    await leftList.getByRole('row', { name: /notes\.md/ }).waitFor();
    await left.getByRole('button', { name: 'Back' }).click();
    await leftList.getByRole('row', { name: /Downloads/ }).waitFor();
    // Type-to-select reaches "todo.txt".
    await leftList.focus();
    await page.keyboard.type('to');
    await expect.poll(() => leftList.locator('[aria-selected=true]').textContent()).toMatch(/todo\.txt/);

    // The right pane's source picker connects to a host through the host-key dialog.
    const right = page.locator('[data-pane="1"]');
    await right.getByRole('button', { name: 'File source: This computer' }).click();
    await page.getByRole('menuitem', { name: /staging/ }).click();
    const dialog = page.getByRole('dialog', { name: /^First connection to / });
    await dialog.waitFor();
    await dialog.getByRole('button', { name: 'Trust and connect' }).click();
    const rightList = page.getByRole('region', { name: 'Panel: staging' }).getByRole('grid');
    await rightList.getByRole('row', { name: /backups/ }).waitFor();
    await rightList.getByRole('columnheader', { name: 'Permissions' }).waitFor();

    // F5 from the left copies the selection into the right pane's folder.
    await leftList.getByRole('row', { name: /todo\.txt/ }).click();
    await page.keyboard.press('F5');
    const panel = page.getByRole('region', { name: 'File transfers' });
    // Once done, the title says what happened.
    await panel.getByText('Copied “todo.txt”: this computer → staging').waitFor();
    await panel.getByText('Done').waitFor();
    expect((await transferRequests(page)).at(-1)).toEqual({
      from: { kind: 'local' },
      to: { kind: 'sftp', sessionId: expect.any(Number) },
      sources: ['/home/demo/todo.txt'],
      destDir: '/home/deploy',
      mode: 'copy',
    });

    // A row dragged onto a folder row of the other pane is copied into that folder.
    const source = await leftList.getByRole('row', { name: /Projects/ }).boundingBox();
    const target = await rightList.getByRole('row', { name: /^app/ }).boundingBox();
    await page.mouse.move(source!.x + 30, source!.y + source!.height / 2);
    await page.mouse.down();
    await page.mouse.move(source!.x + 40, source!.y + source!.height / 2, { steps: 2 });
    await page.mouse.move(target!.x + 30, target!.y + target!.height / 2, { steps: 5 });
    await page.locator('.drag-label', { hasText: 'Copy to “app”' }).waitFor();
    await page.screenshot({ path: artifactPath('chromium-files-drag.png') });
    await page.mouse.up();
    await expect
      .poll(async () => (await transferRequests(page)).at(-1))
      .toMatchObject({
        sources: ['/home/demo/Projects'],
        destDir: '/home/deploy/app',
        mode: 'copy',
      });
    await page.screenshot({ path: artifactPath('chromium-files.png') });
  });

  it("keeps a running copy's Cancel button where it is while the copy's events arrive", async () => {
    const page = await openDemoPage(browser(), url, { locale: 'en-US' });
    await page.getByRole('tab', { name: 'SFTP' }).click();
    const leftList = page.getByRole('region', { name: 'Panel: this computer' }).first().getByRole('grid');
    await leftList.getByRole('row', { name: /todo\.txt/ }).click();
    // The button's place at every frame from the copy's start to its end: the row that shows
    // "running" on the scan's event gets its file name on the first progress event, and a row
    // growing then would move the button out from under a pointer between press and release.
    const tops = page.evaluate(
      () =>
        new Promise<number[]>((done) => {
          const seen: number[] = [];
          const frame = () => {
            const button = document.querySelector('.transfers [data-state="running"] [aria-label="Cancel transfer"]');
            if (button) seen.push(button.getBoundingClientRect().top);
            if (document.querySelector('.transfers [data-state="done"]')) done(seen);
            else requestAnimationFrame(frame);
          };
          requestAnimationFrame(frame);
        }),
    );
    await page.keyboard.press('F5');
    const places = await tops;
    expect(places.length).toBeGreaterThan(1);
    expect(new Set(places)).toEqual(new Set([places[0]]));
  });
});
