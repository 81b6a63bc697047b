// Sync on the demo preview in Chromium: setting up the vault with the one showing of the recovery
// phrase (taken off the clipboard again), the devices, locking and unlocking with a pasted
// numbered phrase, and deleting the vault; then what is synced: the call for a decision, a
// conflict settled by hand, a deleted key restored, the key cards' row and the sync log.
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';

import type { DemoBackend } from '../../dev/preview/backend';
import type { Dictionary } from '../../src/i18n/dictionaries/ru';
import { artifactPath, demoCalls, LANGUAGES_AND_THEMES, openDemoPage, useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

async function openSignedIn(colorScheme: 'light' | 'dark' = 'light'): Promise<Page> {
  const page = await openDemoPage(browser(), url, {
    locale: 'en-US',
    colorScheme,
    permissions: ['clipboard-read', 'clipboard-write'],
  });
  await page.evaluate(() => window.__PEL_TEST__.workspace.openSettings('account'));
  await page.getByRole('button', { name: 'Sign in with browser' }).click();
  await page.getByRole('dialog', { name: 'Sign in to Pellmora' }).waitFor({ state: 'detached' });
  // The account card's way in.
  await page.locator('.account-card').getByRole('button', { name: 'Sync', exact: true }).click();
  await page.getByRole('heading', { name: 'Sync is not set up' }).waitFor();
  return page;
}

// The demo in a language and theme, signed in, with sync set up and its settings page open.
async function openSyncedDemo(locale: string, colorScheme: 'light' | 'dark', d: Dictionary): Promise<Page> {
  const page = await openDemoPage(browser(), url, { locale, colorScheme });
  await page.evaluate(() => window.__PEL_TEST__.workspace.openSettings('account'));
  await page.getByRole('button', { name: d.settings.account.signInBrowser }).click();
  await page.getByRole('dialog', { name: d.account.loginDialog.title }).waitFor({ state: 'detached' });
  await page.evaluate(() => window.__PEL_TEST__.api.syncApi.setup('violet tundra mosaic'));
  await page.evaluate(() => window.__PEL_TEST__.workspace.openSettings('sync'));
  return page;
}

function noticeTexts(page: Page): Promise<string[]> {
  return page.evaluate(() => window.__PEL_TEST__.notices().map((notice) => notice.text));
}

const clipboardText = (page: Page) => page.evaluate(() => navigator.clipboard.readText());

describe('sync', () => {
  it('sets up the vault, shows the phrase once, locks and unlocks with it, and deletes the vault', async () => {
    const page = await openSignedIn();
    await page.getByText('How sync works').waitFor();
    await page.screenshot({ path: artifactPath('chromium-sync-no-vault.png') });

    await page.getByRole('button', { name: 'Set up sync' }).click();
    const setup = page.getByRole('dialog', { name: 'Set up sync' });
    await setup.getByLabel('Sync password').fill('qwerty12');
    await setup.getByRole('button', { name: 'Create vault' }).click();
    await setup.getByText('The password is too simple — make it longer or add words.').waitFor();
    await setup.getByLabel('Sync password').fill('violet tundra mosaic');
    await setup.getByLabel('Repeat password').fill('violet tundra mosaic');
    await setup.getByRole('button', { name: 'Create vault' }).click();

    const phraseDialog = page.getByRole('dialog', { name: 'Recovery phrase' });
    await phraseDialog.getByRole('listitem').nth(23).waitFor();
    const words = await phraseDialog.getByRole('listitem').allTextContents();
    expect(words).toHaveLength(24);
    const phrase = words.map((word) => word.split(' ').pop()).join(' ');
    await phraseDialog.getByRole('button', { name: 'Copy phrase' }).click();
    await phraseDialog.getByText('Paste it into a password manager and clear the clipboard.').waitFor();
    expect(await clipboardText(page)).toBe(phrase);
    await page.screenshot({ path: artifactPath('chromium-sync-phrase.png') });
    await page.keyboard.press('Escape');
    expect(await phraseDialog.isVisible()).toBe(true);
    await phraseDialog.getByLabel('I have saved the recovery phrase in a safe place').check();
    await phraseDialog.getByRole('button', { name: 'Done' }).click();
    await phraseDialog.waitFor({ state: 'detached' });
    expect(await noticeTexts(page)).toContain('Sync is on');
    await page.getByRole('heading', { name: 'Synced', exact: true }).waitFor();
    expect(await clipboardText(page)).toBe('');

    const devices = page.getByRole('list', { name: 'Account devices' }).getByRole('listitem');
    await devices.first().getByText('This computer').waitFor();
    expect(await devices.count()).toBe(3);
    await page.screenshot({ path: artifactPath('chromium-sync-synced.png'), fullPage: true });

    await page.getByRole('button', { name: 'Lock', exact: true }).click();
    await page.getByRole('heading', { name: 'Vault is locked' }).waitFor();
    await page.getByLabel('Sync password').fill('not the password');
    await page.getByRole('button', { name: 'Unlock', exact: true }).click();
    await page.getByText('This is not the sync password.', { exact: true }).waitFor();
    expect(await page.getByLabel('Sync password').getAttribute('aria-invalid')).toBe('true');
    expect(await page.getByText('wrong password or recovery phrase').count()).toBe(0);
    await page.getByRole('radio', { name: 'Recovery phrase' }).click();
    await page.getByPlaceholder('24 words separated by spaces').fill(
      phrase
        .split(' ')
        .map((word, i) => `${i + 1}. ${word}`)
        .join('\n'),
    );
    await page.getByText('Words: 24 of 24').waitFor();
    await page.screenshot({ path: artifactPath('chromium-sync-locked.png') });
    await page.getByRole('button', { name: 'Unlock with phrase' }).click();
    await page.getByRole('heading', { name: 'Synced', exact: true }).waitFor();

    await page.getByRole('button', { name: 'Delete…' }).click();
    const reset = page.getByRole('dialog', { name: 'Delete the sync vault?' });
    await reset.getByLabel('To confirm, type DELETE').fill(' delete ');
    await reset.getByRole('button', { name: 'Delete vault' }).click();
    await reset.waitFor({ state: 'detached' });
    expect(await noticeTexts(page)).toContain('Vault deleted. Local files are unchanged.');
    await page.getByRole('heading', { name: 'Sync is not set up' }).waitFor();
  });

  // The one check box of the phrase step, drawn in the theme's colours: the engine's own box
  // stayed white in the dark theme of the real window.
  it.each(['light', 'dark'] as const)('draws the phrase step’s check box in the %s theme', async (scheme) => {
    const page = await openSignedIn(scheme);
    await page.getByRole('button', { name: 'Set up sync' }).click();
    const setup = page.getByRole('dialog', { name: 'Set up sync' });
    await setup.getByLabel('Sync password').fill('violet tundra mosaic');
    await setup.getByLabel('Repeat password').fill('violet tundra mosaic');
    await setup.getByRole('button', { name: 'Create vault' }).click();
    const phraseDialog = page.getByRole('dialog', { name: 'Recovery phrase' });
    const box = phraseDialog.getByLabel('I have saved the recovery phrase in a safe place');
    await box.waitFor();
    const look = () =>
      box.evaluate((element) => {
        const style = getComputedStyle(element);
        const mark = getComputedStyle(element, '::before');
        const token = (name: string) => {
          const probe = document.createElement('span');
          probe.style.color = `var(${name})`;
          document.body.append(probe);
          const color = getComputedStyle(probe).color;
          probe.remove();
          return color;
        };
        return {
          appearance: style.appearance,
          background: style.backgroundColor === token('--card') ? 'card' : style.backgroundColor,
          checked: style.backgroundColor === token('--primary') ? 'primary' : style.backgroundColor,
          mark: mark.visibility,
          size: [element.getBoundingClientRect().width, element.getBoundingClientRect().height],
        };
      });
    await page.waitForTimeout(250);
    const row = phraseDialog.locator('.check-row');
    expect(await look()).toMatchObject({ appearance: 'none', background: 'card', mark: 'hidden', size: [16, 16] });
    await row.screenshot({ path: artifactPath(`chromium-sync-phrase-check-${scheme}.png`) });
    await box.check();
    expect(await look()).toMatchObject({ appearance: 'none', checked: 'primary', mark: 'visible' });
    await row.screenshot({ path: artifactPath(`chromium-sync-phrase-checked-${scheme}.png`) });
    await page.screenshot({ path: artifactPath(`chromium-sync-phrase-${scheme}.png`) });
  });

  // A vault set up behind the page's back: its first run's status reaches the page on the
  // subscription.
  async function openWithItems(): Promise<Page> {
    const page = await openSignedIn();
    await page.evaluate(() => window.__PEL_TEST__.api.syncApi.setup('violet tundra mosaic'));
    await page.getByRole('heading', { name: 'What is synced 9' }).waitFor();
    return page;
  }

  it('calls for the decisions, settles the config conflict by hand and restores a deleted key', async () => {
    const page = await openWithItems();
    const attention = page.getByRole('button', { name: /^Your decision is needed/ });
    expect(await attention.textContent()).toBe(
      'Your decision is needed: 1 conflict · 1 key needs a decision · 1 file deleted hereShow',
    );
    await attention.click();
    await page.waitForFunction(() => document.activeElement?.id === 'sync-items');
    await page.screenshot({ path: artifactPath('chromium-sync-items.png'), fullPage: true });

    await page.locator('[data-item="demo-config"]').getByRole('button', { name: 'Resolve' }).click();
    const dialog = page.getByRole('dialog', { name: 'Conflict: ~/.ssh/config' });
    await dialog.getByText('Lines that differ: here 1, in the vault 4').waitFor();
    await page.screenshot({ path: artifactPath('chromium-sync-conflict-compare.png') });
    await dialog.getByRole('radio', { name: 'Merge by hand' }).click();
    const save = dialog.getByRole('button', { name: 'Save merge' });
    expect(await save.isDisabled()).toBe(true);
    const merged = 'Host prod-1\n  HostName 203.0.113.10\n';
    await dialog.getByLabel('Merged text').fill(merged);
    await save.click();
    await dialog.waitFor({ state: 'detached' });
    expect(await noticeTexts(page)).toContain('~/.ssh/config: merge saved');
    expect(await demoCalls(page, 'sync_resolve')).toEqual([
      { itemId: 'demo-config', choice: 'merged', revision: 7, text: merged },
    ]);
    expect(await attention.textContent()).toBe(
      'Your decision is needed: 1 key needs a decision · 1 file deleted hereShow',
    );

    await page.getByRole('button', { name: 'What to do?' }).click();
    const missing = page.getByRole('dialog', { name: 'File deleted: ~/.ssh/id_rsa_old' });
    await missing.getByRole('button', { name: 'Restore the file' }).click();
    await missing.waitFor({ state: 'detached' });
    expect(await noticeTexts(page)).toContain('~/.ssh/id_rsa_old restored from the vault');
  });

  it('leaves only Later when both versions cannot be decrypted', async () => {
    const page = await openWithItems();
    await page.evaluate(() =>
      (window.__PEL_DEV_MOCK__ as unknown as DemoBackend).handle('sync_conflict', () => {
        throw { kind: 'vaultLocked', message: 'the sync vault is locked' };
      }),
    );
    await page.locator('[data-item="demo-config"]').getByRole('button', { name: 'Resolve' }).click();
    const dialog = page.getByRole('dialog', { name: 'Conflict: ~/.ssh/config' });
    // One failure: the sentence, and the core's English message under it.
    const alert = dialog.getByRole('alert');
    await alert.getByText('The sync vault is locked — unlock it first.', { exact: true }).waitFor();
    await expect(alert.count()).resolves.toBe(1);
    await alert.getByText('the sync vault is locked', { exact: true }).waitFor();
    const enabled = await dialog
      .getByRole('button')
      .evaluateAll((buttons) =>
        buttons.filter((button) => !(button as HTMLButtonElement).disabled).map((button) => button.textContent),
      );
    expect(enabled).toEqual(['Later']);
    await dialog.getByRole('button', { name: 'Later' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(await demoCalls(page, 'sync_resolve')).toEqual([]);
  });

  it('decides a new key on its card and lists the sync log', async () => {
    const page = await openWithItems();
    await page.evaluate(() => {
      window.localStorage.setItem('connections.page', '"keychain"');
      window.__PEL_TEST__.workspace.showView('connections');
    });
    await page.getByRole('button', { name: /^Keychain/ }).click();
    const row = page.locator('[data-key-sync="id_ed25519"]');
    await row.getByText('Needs a decision').waitFor();
    await row.getByRole('button', { name: 'This PC only' }).click();
    await row.getByRole('combobox', { name: 'Sync policy for id_ed25519' }).waitFor();
    expect(await demoCalls(page, 'sync_set_policy')).toEqual([
      { kind: 'sshKey', name: 'id_ed25519', policy: 'thisPcOnly' },
    ]);
    await page.screenshot({ path: artifactPath('chromium-sync-key-card.png') });

    await page.getByRole('button', { name: /^Logs/ }).click();
    await page.getByRole('tab', { name: 'Sync' }).click();
    const entries = page.getByRole('list', { name: 'Log entries' }).getByRole('listitem');
    await entries.first().waitFor();
    const before = await entries.count();
    await page.getByRole('radio', { name: 'Problems' }).click();
    expect(await entries.count()).toBe(3);
    await page.getByRole('radio', { name: 'All' }).click();
    // A line logged without a status change shows only through Refresh.
    await page.evaluate(() =>
      (window.__PEL_DEV_MOCK__ as unknown as DemoBackend).handle('sync_log', () => [
        { at: Date.now(), level: 'info', message: 'Logged between runs' },
      ]),
    );
    expect(before).toBeGreaterThan(1);
    await page.getByRole('button', { name: 'Refresh' }).click();
    await entries.getByText('Logged between runs').waitFor();
    expect(await entries.count()).toBe(1);
  });

  it.each(LANGUAGES_AND_THEMES)(
    'refuses a wrong sync password on its field, to change it and to unlock (%s, %s)',
    async (language, colorScheme, locale, dictionary) => {
      const d = dictionary as Dictionary;
      const page = await openDemoPage(browser(), url, { locale, colorScheme });
      const shot = (name: string) =>
        page.screenshot({ path: artifactPath(`chromium-sync-${name}-${language}-${colorScheme}.png`) });
      await page.evaluate(() => window.__PEL_TEST__.workspace.openSettings('account'));
      await page.getByRole('button', { name: d.settings.account.signInBrowser }).click();
      await page.getByRole('dialog', { name: d.account.loginDialog.title }).waitFor({ state: 'detached' });
      await page.evaluate(() => window.__PEL_TEST__.workspace.openSettings('sync'));
      await page.getByRole('button', { name: d.sync.banner.setup }).click();
      const setup = page.getByRole('dialog', { name: d.sync.setup.title });
      await setup.getByLabel(d.sync.unlock.passwordLabel).fill('violet tundra mosaic');
      await setup.getByLabel(d.sync.setup.again).fill('violet tundra mosaic');
      await setup.getByRole('button', { name: d.sync.setup.create }).click();
      const phraseDialog = page.getByRole('dialog', { name: d.sync.setup.phraseTitle });
      await phraseDialog.getByLabel(d.sync.setup.savedCheck).check();
      await phraseDialog.getByRole('button', { name: d.common.done }).click();
      await page.getByRole('heading', { name: d.sync.status.idle.title, exact: true }).waitFor();

      await page.getByRole('button', { name: d.sync.security.change }).click();
      const change = page.getByRole('dialog', { name: d.sync.security.changeTitle });
      await change.getByLabel(d.sync.security.current).fill('not the password');
      await change.getByLabel(d.sync.security.next, { exact: true }).fill('amber quartz lantern');
      await change.getByLabel(d.sync.security.confirm).fill('amber quartz lantern');
      await change.getByLabel(d.sync.security.confirm).press('Enter');
      await change.getByText(d.sync.security.wrongCurrent, { exact: true }).waitFor();
      const current = change.getByLabel(d.sync.security.current);
      expect(await current.getAttribute('aria-invalid')).toBe('true');
      expect(await current.evaluate((field) => field === document.activeElement)).toBe(true);
      expect(await change.locator('.error-line').allTextContents()).toEqual([d.sync.security.wrongCurrent]);
      await page.waitForTimeout(250);
      await shot('wrong-current');
      // What was typed goes only on the user's word.
      await page.keyboard.press('Escape');
      await page
        .getByRole('alertdialog', { name: d.forms.discard.title })
        .getByRole('button', { name: d.forms.discard.discard })
        .click();
      await change.waitFor({ state: 'detached' });

      await page.getByRole('button', { name: d.sync.security.lock, exact: true }).click();
      await page.getByRole('heading', { name: d.sync.status.locked.title }).waitFor();
      const password = page.locator('.unlock-form').getByLabel(d.sync.unlock.passwordLabel);
      await password.fill('not the password');
      await password.press('Enter');
      await page.locator('.unlock-form').getByText(d.sync.unlock.wrongPassword, { exact: true }).waitFor();
      expect(await password.getAttribute('aria-invalid')).toBe('true');
      expect(await page.locator('.unlock-form .error-line').allTextContents()).toEqual([d.sync.unlock.wrongPassword]);
      await page.getByRole('heading', { name: d.sync.status.locked.title }).scrollIntoViewIfNeeded();
      await shot('wrong-unlock');
    },
  );
});

// What holds a vault version back, as the conflict view lists it: the Include lines that reach
// the file, and the config files that could not be read here.
describe('why a vault version waits', () => {
  it.each(LANGUAGES_AND_THEMES)('%s, %s theme', async (language, colorScheme, locale, dictionary) => {
    const d = dictionary as Dictionary;
    const page = await openSyncedDemo(locale, colorScheme, d);
    const readAsConfig = ['~/.ssh/config: Include *.conf'];
    // The last reason is long in both languages, and longer in Russian.
    const deep = '~/.ssh/config.d/infrastructure/production-bastions.conf';
    const unreadConfig = [
      '~/.ssh/private.conf: Permission denied',
      '~/.ssh/pipe.conf: not a regular file',
      `${deep}: Include paths that would take reading more than 100000 folder entries`,
    ];
    const unreadConfigCauses = [
      { file: '~/.ssh/private.conf', cause: 'readFailed', values: { kind: 'permissionDenied' } },
      { file: '~/.ssh/pipe.conf', cause: 'notRegularFile', values: {} },
      { file: deep, cause: 'tooManyFolderEntries', values: { count: '100000' } },
    ];
    await page.evaluate(
      ({ readAsConfig, unreadConfig, unreadConfigCauses }) =>
        (window.__PEL_DEV_MOCK__ as unknown as DemoBackend).handle('sync_conflict', () => ({
          itemId: 'demo-config',
          kind: 'sshConfig',
          name: 'config',
          local: 'Host prod-1\n',
          remote: 'Host prod-1\n  Port 2222\n',
          base: null,
          revision: 7,
          commands: [],
          readAsConfig,
          unreadConfig,
          unreadConfigCauses,
        })),
      { readAsConfig, unreadConfig, unreadConfigCauses },
    );
    await page.locator('[data-item="demo-config"]').getByRole('button', { name: d.sync.items.resolve }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText(d.sync.conflict.unreadConfig, { exact: true }).waitFor();
    await dialog.getByText(d.sync.conflict.readAsConfig, { exact: true }).waitFor();
    expect(await dialog.locator('[data-read-as-config] pre').textContent()).toBe(readAsConfig.join('\n'));
    // Each file with why in the page's language; the core's English only behind "Details".
    expect(await dialog.locator('[data-unread-config] pre').textContent()).toBe(
      [
        `~/.ssh/private.conf: ${d.errors.kinds.permissionDenied}`,
        `~/.ssh/pipe.conf: ${d.sync.conflict.unread.notRegularFile}`,
        `${deep}: ${d.sync.conflict.unread.tooManyFolderEntries.replace('{count}', '100000')}`,
      ].join('\n'),
    );
    // Each reason is read whole inside the dialog: a long one wraps rather than running past its edge.
    const fit = await dialog.locator('[data-unread-config] pre').evaluate((list) => {
      const [box, frame] = [list.getBoundingClientRect(), list.closest('[role=dialog]')!.getBoundingClientRect()];
      return { inside: box.right <= frame.right + 0.5, whole: list.scrollWidth <= list.clientWidth };
    });
    expect(fit).toEqual({ inside: true, whole: true });
    if (language !== 'en') {
      const details = dialog.locator('[data-unread-config] details');
      expect(await details.getAttribute('open')).toBeNull();
      expect(await details.locator('p').textContent()).toBe(unreadConfig.join('\n'));
    }
    // The dialog fades in: judge it once it stands.
    await page.waitForTimeout(250);
    await page.screenshot({ path: artifactPath(`chromium-sync-conflict-reasons-${language}-${colorScheme}.png`) });
  });
});

// A config file whose place a private key took on this computer: neither dialog offers what
// would write or remove the file, and each says why.
describe('a config file a key took the place of', () => {
  const cases = LANGUAGES_AND_THEMES.filter(([language, scheme]) => (language === 'en') === (scheme === 'light'));
  it.each(cases)('%s, %s theme', async (language, colorScheme, locale, dictionary) => {
    const d = dictionary as Dictionary;
    const page = await openSyncedDemo(locale, colorScheme, d);
    await page.getByRole('heading', { name: d.sync.status.idle.title, exact: true }).waitFor();
    await page.evaluate(() => {
      const backend = window.__PEL_DEV_MOCK__ as unknown as DemoBackend;
      const taken = (id: string, status: string) => ({
        id,
        kind: 'sshConfig',
        name: id,
        status,
        policy: 'sync',
        updatedAt: Date.now() - 3_600_000,
        deviceName: 'laptop',
        localIsKey: true,
        localKeyReason: 'privateKey',
        keptCount: 0,
        keptLines: [],
      });
      backend.handle('sync_now', () => {
        const view = window.__PEL_TEST__.sync.get().view!;
        return { ...view, items: [...view.items, taken('np3', 'missingLocal'), taken('np4', 'conflict')] };
      });
      backend.handle('sync_conflict', () => ({
        itemId: 'np4',
        kind: 'sshConfig',
        name: 'np4',
        local: '',
        remote: 'Host np4\n  User deploy\n',
        base: null,
        revision: 3,
        commands: [],
        readAsConfig: [],
        unreadConfig: [],
      }));
    });
    await page.getByRole('button', { name: d.sync.banner.syncNow }).click();
    const shot = (name: string) =>
      page.screenshot({ path: artifactPath(`chromium-sync-key-in-place-${name}-${language}-${colorScheme}.png`) });

    await page.locator('[data-item="np3"]').getByRole('button').click();
    const missing = page.getByRole('dialog', { name: d.sync.missing.keyTitle.replace('{item}', '~/.ssh/np3') });
    await missing.getByText(d.sync.missing.keyDescription.replace('{item}', '~/.ssh/np3')).waitFor();
    expect(await missing.getByRole('radio').allTextContents()).toEqual([
      d.sync.missing.stopSyncing.title + d.sync.missing.stopSyncing.keyText,
      d.sync.missing.deleteEverywhere.title + d.sync.missing.deleteEverywhere.keyText,
    ]);
    await page.waitForTimeout(250);
    await shot('missing');
    await page.keyboard.press('Escape');
    await missing.waitFor({ state: 'detached' });

    await page.locator('[data-item="np4"]').getByRole('button').click();
    const conflict = page.getByRole('dialog', { name: d.sync.conflict.title.replace('{item}', '~/.ssh/np4') });
    await conflict.getByText(d.sync.conflict.keyInPlace.replace('{item}', '~/.ssh/np4')).waitFor();
    await conflict.getByRole('table').waitFor();
    expect(await conflict.getByRole('button').allTextContents()).toEqual([d.sync.conflict.later]);
    await page.waitForTimeout(250);
    await shot('conflict');
  });
});

// A host key ssh reads on this computer that stays here: the known_hosts row folds the line and
// why it stays under its own line, readable in either language and theme.
describe('known_hosts lines kept here', () => {
  const cases = LANGUAGES_AND_THEMES.filter(([language, scheme]) => (language === 'en') === (scheme === 'light'));
  const summaries: Record<string, string> = {
    en: '1 host key stays on this computer',
    ru: '1 ключ узла остаётся на этом компьютере',
  };
  it.each(cases)('%s, %s theme', async (language, colorScheme, locale, dictionary) => {
    const d = dictionary as Dictionary;
    const page = await openSyncedDemo(locale, colorScheme, d);
    await page.getByRole('heading', { name: d.sync.status.idle.title, exact: true }).waitFor();
    const kept = page.locator('[data-item="demo-known-hosts"] .sync-kept-lines');
    await kept.locator('summary').click();
    expect(await kept.locator('summary').textContent()).toBe(summaries[language]);
    await kept.getByText(d.sync.items.kept.why).waitFor();
    expect(await kept.locator('li').allTextContents()).toEqual([
      `tunnel ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPZmKPE/LYvxVkW+Qbh7+uIXcltPpobl4e0iyf7Zjo6U${d.sync.items.kept.reason.configWord}`,
    ]);
    // The line wraps inside the row rather than widening the page.
    const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
    expect(widths[0]).toBeLessThanOrEqual(widths[1]);
    await kept.scrollIntoViewIfNeeded();
    await page.waitForTimeout(250);
    await page.screenshot({ path: artifactPath(`chromium-sync-kept-lines-${language}-${colorScheme}.png`) });
  });
});
