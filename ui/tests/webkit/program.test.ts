// The real program under Xvfb, driven by WebKitWebDriver: the page stays on the program's own
// pages, the interface talks to the core through the command layer, a folder watch (the run's
// first, id 0) reports a created file and its stop function ends the watch in the core, nothing
// breaks the content policy, the page reads the clipboard, and a theme holds across a restart
// from the first paint on.
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { By, type WebDriver } from 'selenium-webdriver';

import { artifactPath } from '../support/chromium';
import { inotifyWatchedInodes, inPage, inTempHome, ProgramDriver, started, waitFor } from '../support/webkit';

const { home, options, remove } = inTempHome('pellmora-webkit-');
const watched = join(home, 'watched');
let driver: ProgramDriver;

beforeAll(async () => {
  mkdirSync(watched);
  driver = await ProgramDriver.start(options);
});

afterAll(async () => {
  await driver?.stop();
  await remove();
});

// A screenshot once the interface has drawn, its fonts have loaded and its pictures decoded.
async function screenshot(session: WebDriver, name: string): Promise<void> {
  await waitFor('the first view', () =>
    session.executeScript<boolean>('return document.querySelector("#root .app-shell") !== null'),
  );
  await inPage(
    session,
    `await document.fonts.ready;
     await Promise.all([...document.images].map((image) => image.decode()));
     await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));`,
  );
  writeFileSync(artifactPath(name), await session.takeScreenshot(), 'base64');
}

describe('the real program', () => {
  it('runs the interface on the core, watches folders, reads the clipboard and keeps its theme', async () => {
    let session = await driver.session();
    try {
      await started(session);
      expect(await session.getCurrentUrl()).toBe('pellmora://localhost/index.html');

      // The start page's script ran under the content policy before the module: the first
      // paint's state was recorded by the probe, and it matches the stores.
      const first = await session.executeScript<{ firstPaint: unknown; appearance: unknown; language: unknown }>(
        `return { firstPaint: window.__PEL_PROBE__.firstPaint(),
                  appearance: window.__PEL_TEST__.appearance.get(),
                  language: window.__PEL_TEST__.language.get() };`,
      );
      expect(first.appearance).toEqual({ preference: 'system', accent: 'blue' });
      expect(first.firstPaint).toEqual({
        dark: false,
        accent: 'blue',
        lang: (first.language as { locale: string }).locale,
      });

      // The host refuses to leave its own pages (the refused load only runs out the driver's
      // page-load time), and the session drives the same page on.
      await session.manage().setTimeouts({ pageLoad: 1500 });
      const leave = await session.get('http://127.0.0.1:9/').then(
        () => 'loaded',
        (error: Error) => error.name,
      );
      expect(leave).toBe('TimeoutError');
      await session.executeScript('location.href = "http://127.0.0.1:9/elsewhere";');
      await new Promise((resolve) => setTimeout(resolve, 300));
      expect(await session.getCurrentUrl()).toBe('pellmora://localhost/index.html');
      expect(await session.executeScript('return "__PEL_TEST__" in window')).toBe(true);

      const info = await inPage(session, 'return window.__PEL_TEST__.api.getAppInfo();');
      expect(info).toMatchObject({ name: 'Pellmora', version: '0.2.0', os: 'linux' });
      // WebKitGTK's own user agent tells the page it runs on Linux.
      expect(await session.executeScript('return window.__PEL_TEST__.platform;')).toBe('linux');

      // A folder watch through the layer: the run's first watch has the id 0.
      await inPage(
        session,
        `window.__e2eEvents = [];
         window.__e2eStop = await window.__PEL_TEST__.api.fsApi.watch(args[0], (event) => window.__e2eEvents.push(event));`,
        watched,
      );
      const [program] = driver.programPids();
      const folder = statSync(watched).ino;
      expect(inotifyWatchedInodes(program).has(folder)).toBe(true);
      writeFileSync(join(watched, 'created.txt'), 'x');
      const events = await waitFor('a change event', async () => {
        const seen = await session.executeScript<unknown[]>('return window.__e2eEvents;');
        return seen.length > 0 && seen;
      });
      expect(events[0]).toEqual({ type: 'changed' });
      await session.executeScript('window.__e2eStop();');
      await waitFor('the watch to end in the core', async () => !inotifyWatchedInodes(program).has(folder));
      const unwatched = await session.executeScript<{ ok?: unknown }>(
        'return window.__PELLMORA__.invoke("fs_unwatch", { id: 0 }).then((ok) => ({ ok }));',
      );
      expect(unwatched).toEqual({ ok: null });

      // Text put on the clipboard by another program reaches the page (a permission request the
      // host grants to its own pages), read on a click as a paste would be.
      await inPage(session, 'return window.__PELLMORA__.invoke("test_set_clipboard", { text: "from elsewhere" });');
      await session.executeScript(
        `const button = document.createElement('button');
         button.id = 'e2e-paste';
         button.textContent = 'paste';
         button.style.cssText = 'position:fixed;left:10px;top:10px;width:80px;height:30px;z-index:10';
         button.onclick = () => navigator.clipboard.readText().then(
           (text) => { window.__e2eClipboard = { text }; },
           (error) => { window.__e2eClipboard = { error: String(error) }; });
         document.body.append(button);`,
      );
      await session.findElement(By.id('e2e-paste')).click();
      const clipboard = await waitFor('the clipboard read', () =>
        session.executeScript<unknown>('return window.__e2eClipboard;'),
      );
      expect(clipboard).toEqual({ text: 'from elsewhere' });
      await session.executeScript('document.getElementById("e2e-paste").remove();');

      // Fonts and pictures come from the program's own files; nothing so far broke the content
      // policy.
      await screenshot(session, 'webkit-light.png');
      expect(await session.executeScript('return document.fonts.check(\'16px "Inter Variable"\');')).toBe(true);
      expect(await session.executeScript('return window.__PEL_PROBE__.violations;')).toEqual([]);

      await session.executeScript('window.__PEL_TEST__.appearance.setPreference("dark");');
      await screenshot(session, 'webkit-dark.png');
    } finally {
      await session.quit();
    }

    // A new run of the program with the same data: dark from the first paint on.
    session = await driver.session();
    try {
      await started(session);
      const again = await session.executeScript<{ firstPaint: unknown; appearance: unknown }>(
        'return { firstPaint: window.__PEL_PROBE__.firstPaint(), appearance: window.__PEL_TEST__.appearance.get() };',
      );
      expect(again.appearance).toEqual({ preference: 'dark', accent: 'blue' });
      expect(again.firstPaint).toMatchObject({ dark: true, accent: 'blue' });
      await screenshot(session, 'webkit-dark-after-restart.png');
      expect(await session.executeScript('return window.__PEL_PROBE__.violations;')).toEqual([]);

      // The policy is in force and the probe sees what breaks it: the page may not evaluate text.
      const evaluated = await session.executeScript<string>(
        'try { return String(window.eval("1 + 1")); } catch (error) { return error.name; }',
      );
      expect(evaluated).toBe('EvalError');
      expect(await session.executeScript('return window.__PEL_PROBE__.violations.map((v) => v.directive);')).toEqual([
        'script-src',
      ]);
    } finally {
      await session.quit();
    }
  });
});

describe('the embedded build', () => {
  it('holds no demo-preview code', () => {
    const dist = resolve(__dirname, '../../dist');
    const files = readdirSync(dist, { recursive: true, withFileTypes: true }).filter((entry) => entry.isFile());
    expect(files.length).toBeGreaterThan(0);
    for (const file of files) {
      const path = join(file.parentPath, file.name);
      const text = readFileSync(path, 'latin1');
      expect(file.name, path).not.toMatch(/mock|demo|preview/i);
      for (const marker of ['pellmora-demo-preview', '__PEL_DEV_MOCK_SETUP__', '/home/demo', 'dev/preview']) {
        expect(text.includes(marker), `${path} holds ${marker}`).toBe(false);
      }
    }
  });
});
