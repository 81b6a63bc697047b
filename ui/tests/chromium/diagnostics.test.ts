// The diagnostics page on the demo preview in Chromium: a stop before the run id arrives, a
// lookup overtaken by a later one, the tab keys, and the limit of four runs with a watch stopped
// from the list.
import { describe, expect, inject, it } from 'vitest';

import type { DemoBackend } from '../../dev/preview/backend';
import { demoCalls, openDemoPage, useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

type Held = Window & { release?: (value: unknown) => void; releases?: ((value: unknown) => void)[] };

async function openDiagnostics(page: Awaited<ReturnType<typeof openDemoPage>>) {
  await page.getByRole('navigation').getByRole('button', { name: 'Diagnostics' }).click();
  await page.getByRole('heading', { name: 'Diagnostics' }).waitFor();
}

describe('diagnostics on the demo preview', () => {
  it('cancels a run stopped before its id arrives, once the id comes', async () => {
    const page = await openDemoPage(browser(), url, { locale: 'en-US' });
    await page.evaluate(() => {
      (window.__PEL_DEV_MOCK__ as unknown as DemoBackend).handle(
        'diag_ping',
        () => new Promise((resolve) => ((window as Held).release = resolve)),
      );
    });
    await openDiagnostics(page);
    const form = page.getByRole('form', { name: 'Check settings' });
    await form.getByLabel('Target').fill('backup');
    await form.getByLabel('Target').press('Escape');
    await form.getByRole('button', { name: 'Start' }).click();
    await form.getByRole('button', { name: 'Stop' }).click();
    await form.getByRole('button', { name: 'Stopping…' }).waitFor();
    expect(await demoCalls(page, 'diag_cancel')).toEqual([]);
    await page.evaluate(() => (window as Held).release!(42));
    await expect.poll(() => demoCalls(page, 'diag_cancel')).toEqual([{ runId: 42 }]);
  });

  it('shows only the later of two lookups, and moves between tabs with the keys', async () => {
    const page = await openDemoPage(browser(), url, { locale: 'en-US' });
    await page.evaluate(() => {
      const held = window as Held;
      held.releases = [];
      (window.__PEL_DEV_MOCK__ as unknown as DemoBackend).handle(
        'diag_resolve',
        () => new Promise((resolve) => held.releases!.push(resolve)),
      );
    });
    await openDiagnostics(page);
    const tabs = page.getByRole('tablist', { name: 'Check type' });
    await tabs.getByRole('tab', { name: 'Ping' }).focus();
    await page.keyboard.press('ArrowLeft');
    expect(await tabs.getByRole('tab', { selected: true }).textContent()).toBe('DNS');
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowRight');
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Traceroute');
    await page.keyboard.press('End');

    const target = page.getByRole('form', { name: 'Check settings' }).getByLabel('Target');
    for (const name of ['first', 'second']) {
      await target.fill(name);
      await target.press('Escape');
      await target.press('Enter');
    }
    await expect.poll(() => page.evaluate(() => (window as Held).releases!.length)).toBe(2);
    await page.evaluate(() => {
      const [first, second] = (window as Held).releases!;
      second({ target: 'second', host: 'second', port: 22, addresses: ['::1'] });
      first({ target: 'first', host: 'first', port: 22, addresses: ['10.0.0.1'] });
    });
    await page.getByRole('heading', { name: 'DNS second' }).waitFor();
    await page.getByText('IPv6').waitFor();
    expect(await page.getByRole('heading', { name: 'DNS first' }).count()).toBe(0);
  });

  it('stops at four runs with the limit line and a disabled Start, and stops a watch from the list', async () => {
    const page = await openDemoPage(browser(), url, { locale: 'en-US' });
    await openDiagnostics(page);
    const form = page.getByRole('form', { name: 'Check settings' });
    await form.getByRole('switch', { name: 'Continuous' }).click();
    const target = form.getByLabel('Target');
    for (const name of ['a1', 'a2', 'a3', 'a4']) {
      await target.fill(name);
      await target.press('Escape');
      await form.getByRole('button', { name: 'Start' }).click();
      await form.getByRole('button', { name: 'Stop' }).waitFor();
    }
    await target.fill('a5');
    expect(await form.getByRole('button', { name: 'Start' }).isDisabled()).toBe(true);
    await form.getByText('4 checks are already running — stop one to start another.').waitFor();
    const watches = page.getByRole('region', { name: 'Active watches' });
    await watches.getByText('4 of 4', { exact: true }).waitFor();
    await watches.getByRole('button', { name: 'Stop the check of a2' }).click();
    await watches.getByText('3 of 4', { exact: true }).waitFor();
    expect(await form.getByRole('button', { name: 'Start' }).isDisabled()).toBe(false);
    expect(await page.getByRole('navigation').getByTitle('3 active checks').count()).toBe(1);
  });
});
