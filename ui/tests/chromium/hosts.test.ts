// The hosts page and terminal appearance on the demo preview in Chromium: a group made and a host
// moved into it, a host's theme chosen from the terminal's status bar, the font size stepped in
// the settings, and the page and layout kept across a reload.
import { describe, expect, inject, it } from 'vitest';

import { artifactPath, demoCalls, openDemoPage, useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

const calls = demoCalls;

describe('hosts page on the demo preview', () => {
  it('makes a group, moves a host into it, and keeps the layout across a reload', async () => {
    const page = await openDemoPage(browser(), url, { locale: 'en-US' });
    const hosts = page.locator('.connections-page:not([hidden])');
    await hosts.getByRole('group', { name: /^backup, / }).waitFor();
    // prod-1 sits in the Production group; the others are at the top level.
    await hosts.getByRole('button', { name: 'Group Production', exact: true }).waitFor();

    await page.getByRole('button', { name: 'Other ways to add' }).click();
    await page.getByRole('menuitem', { name: 'New group' }).click();
    const dialog = page.getByRole('dialog', { name: 'New group' });
    await dialog.getByRole('textbox', { name: 'Name' }).fill('Staging boxes');
    await dialog.getByRole('radio', { name: 'Teal' }).click();
    await dialog.getByRole('button', { name: 'Create' }).click();
    await page.locator('.notice', { hasText: 'Group “Staging boxes” created' }).waitFor();
    const groups = await calls(page, 'hosts_meta_set_groups');
    expect(groups.at(-1)!.groups).toEqual([
      { id: 'g-prod', name: 'Production', color: '#e11d48' },
      { id: '', name: 'Staging boxes', color: '#12A594' },
    ]);

    await hosts.getByRole('group', { name: /^staging, / }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Group' }).hover();
    await page.getByRole('menuitemradio', { name: 'Staging boxes' }).click();
    await expect
      .poll(async () => (await calls(page, 'hosts_meta_set_host')).at(-1))
      .toMatchObject({ alias: 'staging' });
    await expect.poll(() => hosts.getByRole('group', { name: /^staging, / }).count()).toBe(0);
    await hosts.getByRole('button', { name: 'Group Staging boxes', exact: true }).click();
    await hosts.getByRole('group', { name: /^staging, / }).waitFor();

    await page.getByRole('radio', { name: 'List' }).click();
    await page.screenshot({ path: artifactPath('chromium-hosts.png') });
    await page.getByRole('button', { name: 'Port forwarding' }).click();
    await page.getByText('In development: DSK-009').waitFor();
    await page.getByRole('button', { name: 'Hosts', exact: true }).click();
    await page.reload();
    await page.waitForFunction(() => '__PEL_TEST__' in window);
    expect(await page.getByRole('radio', { name: 'List' }).getAttribute('aria-checked')).toBe('true');
  });

  it('sets a host theme from the status bar and steps the font size in the settings', async () => {
    const page = await openDemoPage(browser(), url, { locale: 'en-US' });
    await page
      .locator('.connections-page:not([hidden])')
      .getByRole('group', { name: /^backup, / })
      .dblclick();
    await page.getByRole('tab', { name: 'backup', exact: true }).waitFor();
    await page.locator('.xterm-rows', { hasText: 'Welcome to backup' }).waitFor();
    const panel = page.locator('.terminal-panel:not([hidden])');
    // The emulator's own background, as xterm paints it from the theme.
    const background = () =>
      panel.locator('.xterm-scrollable-element').evaluate((element) => getComputedStyle(element).backgroundColor);
    expect(await background()).toBe('rgb(15, 20, 36)');

    await panel.getByRole('button', { name: 'Terminal theme of this host: Pellmora Dark' }).click();
    await page.getByRole('menuitemradio', { name: 'Nord' }).click();
    await expect.poll(background).toBe('rgb(46, 52, 64)');
    expect((await calls(page, 'hosts_meta_set_host')).at(-1)).toMatchObject({
      alias: 'backup',
      meta: { terminalTheme: 'nord', os: 'debian' },
    });
    // The same theme again sends nothing.
    await panel.getByRole('button', { name: 'Terminal theme of this host: Nord' }).click();
    await page.getByRole('menuitemradio', { name: 'Nord' }).click();
    await page.waitForTimeout(200);
    expect(await calls(page, 'hosts_meta_set_host')).toHaveLength(1);

    const rows = () => panel.locator('.xterm-rows > div').count();
    const before = await rows();
    await panel.locator('.terminal-screen').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Terminal settings…' }).click();
    const size = page.getByRole('group', { name: 'Font size' });
    await size.getByRole('button', { name: 'Increase' }).click();
    await size.getByRole('button', { name: 'Increase' }).click();
    await expect.poll(async () => (await calls(page, 'terminal_settings_set')).length).toBe(2);
    await page.screenshot({ path: artifactPath('chromium-terminal-settings.png') });
    expect(
      (await calls(page, 'terminal_settings_set')).map((call) => (call.settings as { fontSize: number }).fontSize),
    ).toEqual([15, 16]);
    await page.getByRole('tab', { name: 'backup', exact: true }).click();
    await panel.getByRole('button', { name: 'Show the theme and font panel' }).click();
    await panel
      .getByRole('complementary', { name: 'Terminal appearance' })
      .getByRole('radio', { name: 'Nord', checked: true })
      .waitFor();
    // Larger cells: fewer rows fit the same screen.
    await expect.poll(rows).toBeLessThan(before);
    await page.screenshot({ path: artifactPath('chromium-terminal-theme.png') });
  });

  it("shows a button's tooltip above it and a card's menu under its button or at the pointer", async () => {
    const page = await openDemoPage(browser(), url, { locale: 'en-US' });
    const card = page.locator('.connections-page:not([hidden])').getByRole('group', { name: /^backup, / });
    await card.hover();
    const edit = card.getByRole('button', { name: 'Edit', exact: true });
    await edit.hover();
    const tip = page.getByRole('tooltip');
    await expect.poll(() => tip.textContent()).toBe('Edit');
    const [button, shown] = [(await edit.boundingBox())!, (await tip.boundingBox())!];
    expect(shown.y + shown.height).toBeLessThanOrEqual(button.y);
    expect(Math.abs(shown.x + shown.width / 2 - (button.x + button.width / 2))).toBeLessThan(1);
    expect(await edit.getAttribute('aria-describedby')).toBe(await tip.getAttribute('id'));
    await page.screenshot({ path: artifactPath('chromium-host-tooltip.png') });

    const more = card.getByRole('button', { name: 'More actions for backup' });
    // While the menu is open the rest of the page is hidden from the accessibility tree, so the
    // button is measured before it opens the menu.
    const moreBox = (await more.boundingBox())!;
    await more.click();
    const menu = page.getByRole('menu');
    await menu.getByRole('menuitem', { name: 'SFTP' }).waitFor();
    await expect.poll(() => tip.count()).toBe(0);
    const under = (await menu.boundingBox())!;
    expect(Math.abs(under.y - (moreBox.y + moreBox.height))).toBeLessThan(2);
    expect(Math.abs(under.x + under.width - (moreBox.x + moreBox.width))).toBeLessThan(2);
    // The group submenu's entry is drawn as the items beside it, not in a hint's muted small type.
    const look = (name: string) =>
      menu.getByRole('menuitem', { name }).evaluate((item) => {
        const style = getComputedStyle(item);
        return [style.color, style.fontSize, style.opacity];
      });
    expect(await look('Group')).toEqual(await look('SFTP'));
    await page.screenshot({ path: artifactPath('chromium-host-menu.png') });
    await page.keyboard.press('Escape');
    await expect.poll(() => menu.count()).toBe(0);
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label')))
      .toBe('More actions for backup');

    const cardBox = (await card.boundingBox())!;
    await card.click({ button: 'right', position: { x: 40, y: 20 } });
    const at = (await menu.boundingBox())!;
    expect(Math.abs(at.x - (cardBox.x + 42))).toBeLessThan(2);
    expect(Math.abs(at.y - (cardBox.y + 20))).toBeLessThan(2);
  });
});
