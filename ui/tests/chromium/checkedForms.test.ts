// Every form of the page, in both languages and themes: while one of its fields shows a problem
// its Save (or Enter, or Ctrl+S) sends nothing to the core and takes the user to that field. Each
// form is a case of its own, on one page per language and theme.
import { afterAll, beforeAll, beforeEach, describe, expect, inject, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';

import type { Dictionary } from '../../src/i18n/dictionaries/ru';
import { artifactPath, demoCalls, LANGUAGES_AND_THEMES, openDemoPage, useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

// The Windows Terminal page is listed for a Windows agent only.
const WINDOWS_AGENT =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36';

const focused = (field: Locator) => field.evaluate((element) => element === document.activeElement);

// Escape on a dialog that holds typed input asks first: the test lets the input go.
async function leaveTyped(page: Page, t: Dictionary) {
  await page.keyboard.press('Escape');
  await page
    .getByRole('alertdialog', { name: t.forms.discard.title })
    .getByRole('button', { name: t.forms.discard.discard })
    .click();
}

// Presses Save with `field` showing a problem: the focus lands in the field and none of
// `commands` is sent.
async function refused(page: Page, field: Locator, commands: string[], press: () => Promise<void>) {
  const sent = async () => (await Promise.all(commands.map((command) => demoCalls(page, command)))).flat().length;
  const before = await sent();
  await press();
  await expect.poll(() => focused(field)).toBe(true);
  expect(await field.getAttribute('aria-invalid')).toBe('true');
  expect(await sent()).toBe(before);
}

describe.each(LANGUAGES_AND_THEMES)(
  '%s, %s theme: a form with a field that shows a problem',
  (language, scheme, locale, d) => {
    const t = d as Dictionary;
    let page: Page;
    const shown = () => page.locator('.connections-page:not([hidden])');
    const nav = (name: string) => page.getByRole('navigation').getByRole('button', { name, exact: true }).click();
    const shot = async (form: string) => {
      // Dialogs fade in: judge them once they stand.
      await page.waitForTimeout(250);
      await page.screenshot({ path: artifactPath(`chromium-checked-${form}-${language}-${scheme}.png`) });
    };

    beforeAll(async () => {
      page = await openDemoPage(browser(), url, { locale, colorScheme: scheme, userAgent: WINDOWS_AGENT });
      page.setDefaultTimeout(8000);
      await shown()
        .getByRole('group', { name: /^backup, / })
        .waitFor();
    });
    afterAll(async () => {
      await page?.context().close();
    });
    // A case that failed midway may have left its dialog open: the next one starts without it.
    beforeEach(async () => {
      const open = page.locator('[role="dialog"], [role="alertdialog"]');
      for (let tries = 0; tries < 3 && (await open.count()) > 0; tries++) {
        const discard = page.getByRole('alertdialog', { name: t.forms.discard.title });
        if ((await discard.count()) > 0) await discard.getByRole('button', { name: t.forms.discard.discard }).click();
        else await page.keyboard.press('Escape');
      }
    });

    it('the config editor’s block form: the port keeps its last good value in the draft', async () => {
      await nav(t.connections.nav.hosts);
      await shown().getByRole('button', { name: t.hosts.toolbar.moreAdd }).click();
      await page.getByRole('menuitem', { name: t.hosts.toolbar.openConfig }).click();
      await shown().getByLabel(t.config.form.hostname, { exact: true }).fill('203.0.113.99');
      const port = shown().getByLabel(t.config.form.port, { exact: true });
      await port.fill('0');
      await refused(page, port, ['ssh_config_write'], () =>
        shown()
          .getByRole('button', { name: new RegExp(`^${t.common.save}`) })
          .click(),
      );
      await shown().getByLabel(t.config.form.hostname, { exact: true }).focus();
      await refused(page, port, ['ssh_config_write'], () => page.keyboard.press('Control+s'));
      await shot('config-editor');
    });

    it('a new group without a name', async () => {
      await nav(t.connections.nav.hosts);
      await shown().getByRole('button', { name: t.hosts.toolbar.moreAdd }).click();
      await page.getByRole('menuitem', { name: t.hosts.toolbar.newGroup }).click();
      const group = page.getByRole('dialog', { name: t.hosts.group.newTitle });
      const groupName = group.getByRole('textbox', { name: t.hosts.group.name });
      await groupName.fill('');
      await group.getByRole('button', { name: t.common.cancel }).focus();
      await refused(page, groupName, ['hosts_meta_set_groups'], () =>
        group.getByRole('button', { name: t.common.create }).click(),
      );
      await shot('group');
      await leaveTyped(page, t);
    });

    it('a snippet without a name or a command: the first of the two', async () => {
      await nav(t.connections.nav.snippets);
      await shown().getByRole('button', { name: t.snippets.new }).first().click();
      const snippet = page.getByRole('dialog', { name: t.snippets.newTitle });
      const snippetName = snippet.getByRole('textbox', { name: t.snippets.name });
      await snippet.getByRole('textbox', { name: t.snippets.command }).focus();
      await refused(page, snippetName, ['snippets_save'], () =>
        snippet.getByRole('button', { name: t.common.save }).click(),
      );
      await shot('snippet');
      await page.keyboard.press('Escape');
    });

    it('a key whose comment is too long', async () => {
      await nav(t.connections.nav.keychain);
      await shown().getByRole('button', { name: t.keys.page.create }).first().click();
      const key = page.getByRole('dialog', { name: t.keys.generate.title });
      const comment = key.getByRole('textbox', { name: t.keys.generate.comment });
      await comment.fill('x'.repeat(257));
      await key.getByRole('textbox', { name: t.keys.generate.fileName }).focus();
      await refused(page, comment, ['ssh_key_generate'], () => page.keyboard.press('Enter'));
      await shot('key');
      await leaveTyped(page, t);
    });

    it('a Windows Terminal profile with a font size out of range', async () => {
      await nav(t.connections.nav.wt);
      await shown().getByRole('button', { name: t.wt.page.newProfile }).first().click();
      const profile = page.getByRole('dialog', { name: t.wt.editor.titleNew });
      const size = profile.getByRole('textbox', { name: t.wt.editor.size, exact: true });
      await size.fill('100');
      await refused(page, size, ['wt_profile_save'], () =>
        profile.getByRole('button', { name: t.wt.editor.create }).click(),
      );
      await shot('wt-profile');
    });
  },
);
