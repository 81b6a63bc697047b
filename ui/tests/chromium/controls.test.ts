// Every view and dialog of the demo preview in Chromium, in English and Russian, looked at the way a
// user would: no button drawn in the engine's own grey, no text at the engine's default 16 px or a
// size outside the type scale, and no disabled control that looks like an enabled one.
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';

import { en } from '../../src/i18n/dictionaries/en';
import { ru, type Dictionary } from '../../src/i18n/dictionaries/ru';
import type { DemoBackend } from '../../dev/preview/backend';
import { artifactPath, hostRecord, openDemoPage, useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

// What is wrong on the screen as it stands, one line per fault, named by where it was seen.
function audit(page: Page, where: string): Promise<string[]> {
  return page.evaluate((where) => {
    // The sizes the style sheets use: 16 px only for titles.
    const scale = [9, 10, 11, 12, 13, 14, 15, 16, 18, 20];
    const titles = 'h1, h2, h3, [role="heading"], .dialog-title, .settings-title, .about-name, .emoji-current';
    const faults: string[] = [];
    const visible = (element: Element) => {
      const box = element.getBoundingClientRect();
      const style = getComputedStyle(element);
      return (
        box.width > 0 &&
        box.height > 0 &&
        style.visibility === 'visible' &&
        !element.closest('[hidden], [aria-hidden="true"], [inert]')
      );
    };
    const name = (element: Element) =>
      `${element.tagName.toLowerCase()} “${(element.getAttribute('aria-label') ?? element.textContent ?? '').trim().slice(0, 40)}” in ${where}`;
    // Only what is in front: under an open dialog the page is inert.
    const mine = (element: Element) => visible(element) && !element.closest('.xterm');

    const probe = document.createElement('button');
    probe.style.all = 'revert';
    document.body.append(probe);
    const engine = getComputedStyle(probe);
    const engineLook = { background: engine.backgroundColor, border: engine.borderTopStyle };
    probe.remove();
    for (const button of document.querySelectorAll('button, [role="button"]')) {
      if (!mine(button)) continue;
      const style = getComputedStyle(button);
      if (
        style.borderTopStyle === 'outset' ||
        (style.backgroundColor === engineLook.background && engineLook.background !== 'rgba(0, 0, 0, 0)')
      )
        faults.push(`engine button: ${name(button)}`);
    }

    for (const element of document.querySelectorAll('body *')) {
      const hasText = [...element.childNodes].some(
        (node) => node.nodeType === Node.TEXT_NODE && node.textContent!.trim() !== '',
      );
      const field = element.matches(
        'input:not([type="checkbox"], [type="radio"], [type="range"], [type="color"]), select, textarea',
      );
      if ((!hasText && !field) || !mine(element)) continue;
      const size = Number.parseFloat(getComputedStyle(element).fontSize);
      if (!scale.includes(Math.round(size * 100) / 100)) faults.push(`text at ${size} px: ${name(element)}`);
      else if (size === 16 && !element.closest(titles)) faults.push(`text at the default 16 px: ${name(element)}`);
    }

    const look = (element: HTMLElement) => {
      const style = getComputedStyle(element);
      return [style.opacity, style.cursor, style.backgroundColor, style.color, style.borderTopColor].join(' ');
    };
    const disabled = document.querySelectorAll<HTMLButtonElement | HTMLInputElement>(
      'button:disabled, input:disabled, select:disabled, textarea:disabled, [role="button"][aria-disabled="true"]',
    );
    for (const element of disabled) {
      if (!mine(element)) continue;
      const off = look(element);
      const aria = element.getAttribute('aria-disabled');
      if ('disabled' in element && element.disabled) element.disabled = false;
      else element.removeAttribute('aria-disabled');
      const on = look(element);
      if (aria === null) element.disabled = true;
      else element.setAttribute('aria-disabled', aria);
      if (off === on) faults.push(`disabled looks enabled: ${name(element)}`);
    }
    return faults;
  }, where);
}

type Look = (where: string) => Promise<void>;

// The views and dialogs, area by area; each starts on the hosts page of a fresh page.
const areas: Record<string, (page: Page, d: Dictionary, look: Look) => Promise<void>> = {
  async hosts(page, d, look) {
    const hosts = page.locator('.connections-page:not([hidden])');
    await look('hosts');
    await page.getByRole('radio', { name: d.hosts.toolbar.list }).click();
    await look('hosts-list');
    await page.getByRole('radio', { name: d.hosts.toolbar.grid }).click();
    await page.getByRole('button', { name: d.hosts.toolbar.newHost, exact: true }).click();
    await page.getByRole('dialog', { name: d.hosts.drawer.newTitle }).waitFor();
    await look('drawer-new');
    await page.keyboard.press('Escape');
    const card = hosts.getByRole('group', { name: /^backup, / });
    await card.hover();
    await card.getByRole('button', { name: d.hosts.card.edit, exact: true }).click();
    await page.getByRole('dialog', { name: 'backup' }).getByRole('textbox').first().waitFor();
    await look('drawer-edit');
  },

  async config(page, d, look) {
    await page.getByRole('button', { name: d.hosts.toolbar.moreAdd }).click();
    await page.getByRole('menuitem', { name: d.hosts.toolbar.openConfig }).click();
    await page.getByRole('radiogroup', { name: d.config.editor.mode }).waitFor();
    await look('config-editor');
    await page.getByRole('button', { name: d.config.form.addHost }).click();
    await look('config-editor-new-block');
    await page.getByRole('radio', { name: d.config.editor.file }).click();
    await look('config-editor-text');
  },

  async pages(page, d, look) {
    const nav = (label: string | RegExp) =>
      page
        .getByRole('navigation')
        .getByRole('button', { name: label, exact: typeof label === 'string' })
        .click();
    await nav(d.connections.nav.keychain);
    await look('keychain');
    await page.getByRole('button', { name: d.keys.page.create }).first().click();
    await page.getByRole('dialog').waitFor();
    await look('keychain-create');
    await page.keyboard.press('Escape');
    await nav(d.connections.nav.snippets);
    await look('snippets');
    await page.getByRole('button', { name: d.snippets.new }).click();
    await page.getByRole('dialog', { name: d.snippets.newTitle }).waitFor();
    await look('snippets-new');
    await page.keyboard.press('Escape');
    await nav(d.connections.nav.knownHosts);
    await look('known-hosts');
    await nav(new RegExp(`^${d.connections.nav.diagnostics}`));
    await look('diagnostics');
    await nav(new RegExp(`^${d.connections.nav.logs}`));
    await look('logs');
    await nav(new RegExp(`^${d.connections.nav.forwarding}`));
    await look('forwarding');
  },

  async files(page, d, look) {
    await page.getByRole('tab', { name: d.shell.sftp }).click();
    await page.getByText('Documents').first().waitFor();
    await look('files');
  },

  async settings(page, d, look) {
    for (const section of ['appearance', 'terminal', 'account', 'sync', 'orgs', 'about'] as const) {
      await page.evaluate((section) => window.__PEL_TEST__.workspace.openSettings(section), section);
      await page.getByRole('heading', { name: d.settings.sections[section], level: 2 }).waitFor();
      await look(`settings-${section}`);
      if (section === 'terminal') {
        await page.getByRole('heading', { name: d.settings.terminal.font }).scrollIntoViewIfNeeded();
        await look('settings-terminal-font');
        // The font form's controls keep their distance from the sample beside or under them.
        const touching = await page.evaluate(() => {
          const sample = document.querySelector('.font-sample')!.getBoundingClientRect();
          return [...document.querySelectorAll('.font-form *')]
            .filter((element) => {
              const box = element.getBoundingClientRect();
              if (box.width === 0 || box.height === 0) return false;
              const apart =
                box.right + 8 <= sample.left ||
                box.left >= sample.right + 8 ||
                box.bottom + 8 <= sample.top ||
                box.top >= sample.bottom + 8;
              return !apart;
            })
            .map((element) => element.textContent!.trim() || element.tagName);
        });
        expect(touching).toEqual([]);
      }
    }
    await page.getByRole('button', { name: d.shell.menu.label }).click();
    await page.getByRole('menuitem', { name: d.shell.menu.about }).click();
    await page.getByRole('dialog').waitFor();
    await look('about');
  },
};

// Whether an element shows all of its text, neither cut at the end of a line nor below its box.
function whole(page: Page, selector: string): Promise<boolean> {
  return page
    .locator(selector)
    .evaluate((element) => element.scrollWidth <= element.clientWidth && element.scrollHeight <= element.clientHeight);
}

const languages = [
  ['en', en, 'en-US', 'light'],
  ['ru', ru, 'ru-RU', 'dark'],
] as const;

describe('one set of controls', () => {
  it.each(languages.flatMap((language) => Object.keys(areas).map((area) => [area, ...language] as const)))(
    '%s in %s: the interface’s own buttons, type scale and disabled look',
    async (area, language, d, locale, colorScheme) => {
      const page = await openDemoPage(browser(), url, { locale, colorScheme });
      page.setDefaultTimeout(8000);
      await page
        .locator('.connections-page:not([hidden])')
        .getByRole('group', { name: /^backup, / })
        .waitFor();
      const faults: string[] = [];
      const look = async (where: string) => {
        // Dialogs and menus fade in: judge them once they stand.
        await page.waitForTimeout(250);
        faults.push(...(await audit(page, where)));
        await page.screenshot({ path: artifactPath(`chromium-controls-${language}-${where}.png`) });
      };
      await areas[area](page, d as Dictionary, look);
      expect(faults).toEqual([]);
    },
  );
});

describe('host cards', () => {
  it('use their width for a long name and keep the whole failure reason on the card', async () => {
    const page = await openDemoPage(browser(), url, { locale: 'en-US' });
    const reason = 'the server accepted none of the offered keys (id_ed25519, id_ecdsa, id_rsa) for user deploy';
    const host = hostRecord('staging-database-primary', '198.51.100.20', 'deploy');
    await page.evaluate(
      ({ reason, host }) => {
        const mock = window.__PEL_DEV_MOCK__ as unknown as DemoBackend;
        mock.handle('ssh_hosts', () => ({ configPath: '/home/demo/.ssh/config', hosts: [host], warnings: [] }));
        mock.handle('ssh_connect', () => {
          throw { kind: 'authFailed', message: reason };
        });
      },
      { reason, host },
    );
    await page.getByRole('button', { name: 'Reload config' }).click();
    const card = page.locator('.host-card[data-alias="staging-database-primary"]');
    await card.waitFor();
    expect(await whole(page, '.host-card[data-alias="staging-database-primary"] .host-alias')).toBe(true);

    await card.dblclick();
    const line = card.locator('.host-state-line[data-tone="error"]');
    await line.waitFor();
    expect(await line.textContent()).toBe('The server accepted none of the keys and passwords.');
    expect(await whole(page, '.host-card[data-alias="staging-database-primary"] .host-state-line')).toBe(true);
    // The reason stays on the card, whole, to read and copy after the notice has gone.
    const detail = card.getByText(reason, { exact: true });
    expect(await detail.evaluate((element) => getComputedStyle(element).userSelect)).toBe('text');
    expect(await whole(page, '.host-card[data-alias="staging-database-primary"] .host-state-detail')).toBe(true);
    await page.screenshot({ path: artifactPath('chromium-host-card-failure.png') });
  });
});
