// The connection flow and a terminal on the demo preview in Chromium: the host picker, the
// host-key dialog, the emulator's rows, its size as the remote side sees it, and the metrics.
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';

import { artifactPath, demoCalls, openDemoPage, useChromium } from '../support/chromium';
import { visibleEmulatorSize } from '../support/xtermSize';

const url = inject('previewUrl');
const browser = useChromium();

const calls = demoCalls;

describe('terminal on the demo preview', () => {
  it('trusts a new host key, shows the shell, follows the window size and shows the metrics', async () => {
    const page = await open();
    // Every text the CPU metric shows, in order, however long the steps in between take.
    await page.evaluate(() => {
      const shown: string[] = [];
      (window as unknown as { cpuShown: string[] }).cpuShown = shown;
      new MutationObserver(() => {
        const text = document.querySelector('.terminal-panel:not([hidden]) [data-metric=cpu]')?.textContent;
        if (text != null && shown.at(-1) !== text) shown.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    const cpuShown = () => page.evaluate(() => (window as unknown as { cpuShown: string[] }).cpuShown);
    await page.getByRole('button', { name: 'New terminal' }).click();
    await page.getByRole('option', { name: /staging/ }).click();
    const dialog = page.getByRole('dialog', { name: /^First connection to / });
    await dialog.waitFor();
    await dialog.getByRole('button', { name: 'Trust and connect' }).click();
    await page.getByRole('tab', { name: 'staging', exact: true }).waitFor();
    await page.locator('.xterm-rows', { hasText: 'Welcome to staging' }).waitFor();

    await page.locator('.terminal-panel:not([hidden]) .xterm').click();
    await page.keyboard.type('echo hi');
    await page.keyboard.press('Enter');
    await page.locator('.xterm-rows', { hasText: 'echo hi' }).waitFor();

    // The remote side is told the emulator's size, once per real change.
    const opened = (await calls(page, 'ssh_terminal_open'))[0];
    await page.setViewportSize({ width: 1000, height: 600 });
    await expect
      .poll(async () => (await calls(page, 'ssh_terminal_resize')).length, { timeout: 5000 })
      .toBeGreaterThan(0);
    await page.waitForTimeout(300);
    const resizes = await calls(page, 'ssh_terminal_resize');
    const [cols, rows] = await page.evaluate(visibleEmulatorSize);
    expect(resizes.at(-1)).toMatchObject({ cols, rows });
    // The development build mounts each view twice: the first remote terminal is closed again,
    // and only the one that stays is resized.
    const closed = (await calls(page, 'ssh_terminal_close')).map((close) => close.id);
    expect(closed).toHaveLength((await calls(page, 'ssh_terminal_open')).length - 1);
    expect(closed).not.toContain(resizes.at(-1)!.id);
    expect(new Set(resizes.map((resize) => `${resize.cols}x${resize.rows}`)).size).toBe(resizes.length);
    expect([cols, rows]).not.toEqual([opened.cols, opened.rows]);

    // CPU needs two samples: a dash first, then a value 3 s later.
    await expect.poll(async () => (await cpuShown()).at(-1), { timeout: 6000 }).toMatch(/^\d+%$/);
    expect((await cpuShown())[0]).toBe('—');
    await page.screenshot({ path: artifactPath('chromium-terminal.png') });
  });

  it('leaves a cancelled host key as an error without a notice', async () => {
    const page = await open();
    await page.getByRole('button', { name: 'New terminal' }).click();
    await page.getByRole('option', { name: /staging/ }).click();
    await page.getByRole('dialog', { name: /^First connection to / }).waitFor();
    await page.keyboard.press('Escape');
    await expect
      .poll(() => page.evaluate(() => window.__PEL_TEST__ && document.querySelectorAll('[role=dialog]').length))
      .toBe(0);
    await page.waitForTimeout(200);
    expect(await page.locator('.notice').count()).toBe(0);
    expect(await page.getByRole('tab', { name: 'staging', exact: true }).count()).toBe(0);
    expect(await calls(page, 'ssh_answer')).toEqual([{ promptId: 0, answer: { accept: false } }]);
  });
});

function open(): Promise<Page> {
  return openDemoPage(browser(), url, { locale: 'en-US' });
}
