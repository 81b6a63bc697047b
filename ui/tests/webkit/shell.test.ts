// The shell in the real program: the About dialog shows this build, the notifications switch
// saves only its own setting, the language picker re-renders at once and tells the core, and the
// "system" theme follows the desktop's dark preference without a reload.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { By, type WebDriver } from 'selenium-webdriver';

import { artifactPath } from '../support/chromium';
import { inPage, inSession, inTempHome, ProgramDriver, waitFor } from '../support/webkit';

const { home, options, remove } = inTempHome('pellmora-shell-');
const settingsFile = join(home, 'data', 'net.ternwick.pellmora', 'app-settings.json');
let driver: ProgramDriver;

beforeAll(async () => {
  driver = await ProgramDriver.start(options);
});

afterAll(async () => {
  await driver?.stop();
  await remove();
});

function storedSettings(): Record<string, unknown> | null {
  return existsSync(settingsFile) ? (JSON.parse(readFileSync(settingsFile, 'utf8')) as Record<string, unknown>) : null;
}

const run = (extraArgs: string[], body: (session: WebDriver) => Promise<void>) => inSession(driver, body, extraArgs);

async function click(session: WebDriver, xpath: string): Promise<void> {
  const element = await waitFor(xpath, async () => (await session.findElements(By.xpath(xpath)))[0]);
  await element.click();
}

const byLabel = (label: string) => `//*[@aria-label=${JSON.stringify(label)}]`;

describe('the shell in the real program', () => {
  it('shows this build in About, saves the switch alone and hands a new language to the core', async () => {
    await run(['--languages', 'ru-RU'], async (session) => {
      const info = await inPage<{ commitShort: string; commit: string }>(
        session,
        'return window.__PEL_TEST__.api.getAppInfo();',
      );
      await click(session, byLabel('Настройки и сведения о программе'));
      await click(session, `//*[@role="menuitem"][.="О программе"]`);
      const dialog = await waitFor(
        'the About dialog',
        async () => (await session.findElements(By.css('[role="dialog"]')))[0],
      );
      const text = await waitFor('the system row', async () => {
        const shown = await dialog.getText();
        return shown.includes('Linux · x64') && shown;
      });
      expect(info.commit).toMatch(/^[0-9a-f]{7,64}$/);
      expect(text).toContain(info.commitShort);
      await inPage(session, 'await Promise.all([...document.images].map((image) => image.decode()));');
      writeFileSync(artifactPath('webkit-about.png'), await session.takeScreenshot(), 'base64');
      await click(session, `//*[@role="dialog"]//button[.="Закрыть"]`);

      // The core's stored language, set apart from the interface's, must survive the switch.
      await inPage(
        session,
        `return window.__PEL_TEST__.api.appSettingsApi.set({ locale: 'ru', notifications: { system: true } });`,
      );
      await waitFor('the language handed to the core', async () => storedSettings()?.activeLocale === 'ru');
      await click(session, byLabel('Настройки и сведения о программе'));
      await click(session, `//*[@role="menuitem"][.="Настройки"]`);
      const toggle = await waitFor('the enabled switch', async () => {
        const found = (await session.findElements(By.css('button[role="switch"]:enabled')))[0];
        return found && (await found.getAttribute('aria-checked')) === 'true' && found;
      });
      await toggle.click();
      await waitFor(
        'the saved switch',
        async () => (storedSettings()?.notifications as { system?: boolean })?.system === false,
      );
      expect(storedSettings()).toMatchObject({ locale: 'ru', notifications: { system: false } });

      // English at once, for the page and the core; the stored choice of the core stays.
      await click(session, `//*[@role="radio"][@lang="en"]`);
      const now = await session.executeScript<{ lang: string; heading: string }>(
        'return { lang: document.documentElement.lang, heading: document.querySelector(".settings-column h2").textContent };',
      );
      expect(now).toEqual({ lang: 'en', heading: 'Appearance' });
      await waitFor('the core told English', async () => storedSettings()?.activeLocale === 'en');
      expect(storedSettings()).toMatchObject({ locale: 'ru', activeLocale: 'en', notifications: { system: false } });
    });
  });

  it('follows the desktop dark preference under "system" and not under "light"', async () => {
    await run([], async (session) => {
      const look = () =>
        session.executeScript<{ dark: boolean; system: boolean; background: string }>(
          `return { dark: document.documentElement.classList.contains('dark'),
                    system: matchMedia('(prefers-color-scheme: dark)').matches,
                    background: getComputedStyle(document.documentElement).backgroundColor };`,
        );
      const flip = (dark: boolean) =>
        inPage(session, `return window.__PELLMORA__.invoke('test_set_prefer_dark', { dark: ${dark} });`);
      await session.executeScript(`window.__PEL_TEST__.appearance.setPreference('system');`);
      expect(await look()).toMatchObject({ dark: false, system: false });
      await flip(true);
      expect(
        await waitFor('the page turning dark', async () => {
          const seen = await look();
          return seen.dark && seen;
        }),
      ).toEqual({ dark: true, system: true, background: 'rgb(15, 20, 36)' });
      writeFileSync(artifactPath('webkit-system-dark.png'), await session.takeScreenshot(), 'base64');
      await flip(false);
      await waitFor('the page turning light', async () => !(await look()).dark);

      await session.executeScript(`window.__PEL_TEST__.appearance.setPreference('light');`);
      await flip(true);
      await waitFor('the desktop preferring dark', async () => (await look()).system);
      expect(await look()).toMatchObject({ dark: false, background: 'rgb(238, 241, 247)' });
      await flip(false);
    });
  });
});
