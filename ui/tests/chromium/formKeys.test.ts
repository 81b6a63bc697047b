// The page's forms as a keyboard user meets them, in both languages: Enter in a single-line field
// acts as the form's main button (and a field at fault takes the focus, never the body); Escape
// asks before typed input goes; a config text ssh refuses is listed and saved only on the user's
// yes; and the views behind the host sheet follow a file that reads again.
import { describe, expect, inject, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';

import type { DemoBackend } from '../../dev/preview/backend';
import { formatMessage } from '../../src/i18n/format';
import type { Dictionary } from '../../src/i18n/dictionaries/ru';
import { artifactPath, demoCalls, LANGUAGES_AND_THEMES, openDemoPage, useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

// One theme per language: the words are what differs here.
const cases = LANGUAGES_AND_THEMES.filter(([, scheme]) => scheme === 'light');

const focused = (field: Locator) => field.evaluate((element) => element === document.activeElement);

async function opened(language: string, locale: string, scheme: 'light' | 'dark') {
  const page = await openDemoPage(browser(), url, { locale, colorScheme: scheme });
  page.setDefaultTimeout(8000);
  const shown = page.locator('.connections-page:not([hidden])');
  await shown.getByRole('group', { name: /^backup, / }).waitFor();
  const shot = async (name: string) => {
    await page.waitForTimeout(250);
    await page.screenshot({ path: artifactPath(`chromium-form-keys-${name}-${language}.png`) });
  };
  return { page, shown, shot };
}

const nav = (page: Page, name: string) =>
  page.getByRole('navigation').getByRole('button', { name, exact: true }).click();

describe('Enter, Escape and a main button that never hides why', () => {
  it.each(cases)('%s, %s theme', async (language, scheme, locale, d) => {
    const t = d as Dictionary;
    const { page, shown, shot } = await opened(language, locale, scheme);

    // A new group: Enter in its name creates it.
    await shown.getByRole('button', { name: t.hosts.toolbar.moreAdd }).click();
    await page.getByRole('menuitem', { name: t.hosts.toolbar.newGroup }).click();
    const group = page.getByRole('dialog', { name: t.hosts.group.newTitle });
    await group.getByRole('textbox', { name: t.hosts.group.name }).fill('Databases');
    await page.keyboard.press('Enter');
    await group.waitFor({ state: 'detached' });
    expect(await demoCalls(page, 'hosts_meta_set_groups')).toHaveLength(1);

    // Key generation: a passphrase that does not match. Create stays pressable; Enter in the
    // comment and a press of Create both take the user to the repeat field and send nothing.
    await nav(page, t.connections.nav.keychain);
    await shown.getByRole('button', { name: t.keys.page.create }).first().click();
    const key = page.getByRole('dialog', { name: t.keys.generate.title });
    await key.getByLabel(t.keys.generate.passphrase, { exact: true }).fill('secret');
    const repeat = key.getByLabel(t.keys.generate.repeatPassphrase, { exact: true });
    await repeat.fill('secre');
    const create = key.getByRole('button', { name: t.keys.generate.create });
    expect(await create.isDisabled()).toBe(false);
    await key.getByRole('textbox', { name: t.keys.generate.comment }).focus();
    await page.keyboard.press('Enter');
    await expect.poll(() => focused(repeat)).toBe(true);
    await key.getByRole('textbox', { name: t.keys.generate.comment }).focus();
    await create.click();
    await expect.poll(() => focused(repeat)).toBe(true);
    expect(await demoCalls(page, 'ssh_key_generate')).toHaveLength(0);
    await shot('key');

    // Escape with typed input asks; Keep editing keeps it all.
    await page.keyboard.press('Escape');
    const question = page.getByRole('alertdialog', { name: t.forms.discard.title });
    await question.getByRole('button', { name: t.forms.discard.keep }).click();
    await question.waitFor({ state: 'detached' });
    expect(await repeat.inputValue()).toBe('secre');
    await page.keyboard.press('Escape');
    await question.getByRole('button', { name: t.forms.discard.discard }).click();
    await key.waitFor({ state: 'detached' });

    // The host sheet: Enter in User saves the host and closes the sheet.
    await nav(page, t.connections.nav.hosts);
    const card = shown.getByRole('group', { name: /^backup, / });
    await card.hover();
    await card.getByRole('button', { name: t.hosts.card.edit, exact: true }).click();
    const sheet = page.getByRole('dialog', { name: 'backup' });
    const user = sheet.getByLabel(t.config.form.user, { exact: true });
    await user.fill('operator');
    await user.press('Enter');
    await sheet.waitFor({ state: 'detached' });
    const written = await demoCalls(page, 'ssh_config_write');
    expect(String(written.at(-1)?.text)).toContain('User operator');
  });
});

describe('a config text ssh refuses', () => {
  it.each(cases)(
    '%s, %s theme: File mode lists the lines and saves only on yes',
    async (language, scheme, locale, d) => {
      const t = d as Dictionary;
      const { page, shown, shot } = await opened(language, locale, scheme);
      await shown.getByRole('button', { name: t.hosts.toolbar.moreAdd }).click();
      await page.getByRole('menuitem', { name: t.hosts.toolbar.openConfig }).click();
      await shown.getByRole('radio', { name: t.config.editor.file }).click();
      const area = shown.getByRole('textbox', { name: t.config.editor.content });
      const text = `Host ""\n${await area.inputValue()}Host spare\n  User\n`;
      await area.fill(text);
      await shown.getByRole('button', { name: new RegExp(`^${t.common.save}`) }).click();

      const box = shown.locator('[data-notice="refused-lines"]');
      await box.waitFor();
      const reason = t.config.refused.reasons.noValue;
      const lines = text.split('\n');
      expect(await box.locator('li').allTextContents()).toEqual([
        formatMessage(language, t.config.refused.line, { line: 1, keyword: 'Host', reason }),
        formatMessage(language, t.config.refused.line, { line: lines.length - 1, keyword: 'User', reason }),
      ]);
      const saved = formatMessage(language, t.config.editor.saved, { count: 0 }).split(':')[0];
      expect(await shown.getByText(saved).count()).toBe(0);
      await shot('refused-lines');

      await box.getByRole('button', { name: t.config.refused.saveAnyway }).click();
      await shown.locator('.info-box', { hasText: t.config.refused.savedWith }).waitFor();
      const writes = await demoCalls(page, 'ssh_config_write');
      expect(writes.map((args) => args.keepRefusedLines ?? false)).toEqual([false, true]);
      await shot('saved-with');
    },
  );
});

describe('a file that reads again', () => {
  const refusal = { kind: 'other', message: '/home/demo/.ssh/config holds a NUL character', cause: 'textHasNul' };

  it.each(cases)(
    "%s, %s theme: the sheet's Retry brings the hosts page behind it along",
    async (language, scheme, locale, d) => {
      const t = d as Dictionary;
      const { page, shown, shot } = await opened(language, locale, scheme);
      await page.evaluate((refusal) => {
        const mock = window.__PEL_DEV_MOCK__ as unknown as DemoBackend;
        mock.handle('ssh_hosts', () => ({
          configPath: '/home/demo/.ssh/config',
          hosts: [],
          warnings: [],
          configError: refusal,
        }));
        mock.handle('ssh_config_read', () => {
          throw refusal;
        });
      }, refusal);
      await shown.getByRole('button', { name: t.hosts.toolbar.reload }).click();
      const reason = formatMessage(language, t.config.unread, { reason: t.errors.causes.textHasNul });
      const banner = shown.locator('.warning-box', { hasText: refusal.message });
      await banner.waitFor();

      // A sheet opened now cannot read the file either.
      await shown.getByRole('button', { name: t.hosts.toolbar.newHost }).first().click();
      const sheet = page.getByRole('dialog', { name: t.hosts.drawer.newTitle });
      await sheet.getByText(reason).waitFor();

      // The file is mended; the sheet's Retry reads it, and the hosts page behind reads it too.
      await page.evaluate(() => {
        const mock = window.__PEL_DEV_MOCK__ as unknown as DemoBackend;
        mock.handle('ssh_hosts', null);
        mock.handle('ssh_config_read', null);
      });
      await sheet.getByRole('button', { name: t.common.retry }).click();
      await sheet.getByLabel(t.config.form.user, { exact: true }).waitFor();
      await banner.waitFor({ state: 'detached' });
      expect(await shown.getByRole('group', { name: /^backup, /, includeHidden: true }).count()).toBe(1);
      await shot('repaired');
    },
  );
});
