// Debian's Chromium headless shell driven by playwright-core (which cannot download a browser of
// its own here), started with flags that keep it off the network and fit a root session. The
// shell is the same engine without the browser's own interface, whose hidden windows and pages
// took about half of the processor time of every test file.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromium, type Browser, type BrowserContext, type BrowserContextOptions, type Page } from 'playwright-core';

import type { DemoBackend } from '../../dev/preview/backend';
import { en } from '../../src/i18n/dictionaries/en';
import { ru, type Dictionary } from '../../src/i18n/dictionaries/ru';
import { afterAll, beforeAll, beforeEach, expect, onTestFailed, onTestFinished } from 'vitest';

import { keepFailureRecord, PAGE_STATE, recordedAt } from './failureRecord';

// Each interface language in each theme: its language, colour scheme, browser locale and
// dictionary, for the suites that check a view in all four.
export const LANGUAGES_AND_THEMES: ReadonlyArray<readonly ['en' | 'ru', 'light' | 'dark', string, Dictionary]> = [
  ['en', 'light', 'en-US', en],
  ['en', 'dark', 'en-US', en],
  ['ru', 'light', 'ru-RU', ru],
  ['ru', 'dark', 'ru-RU', ru],
];

// Without a GPU the shell would start its software GL (SwiftShader) anyway, whose worker threads
// pin themselves to the first cores of the machine, as many as the process may use: on cores 6
// and 7 they run on 0 and 1, outside the share a run was given. The pages draw without it.
export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.PELLMORA_CHROMIUM ?? '/usr/lib/chromium/chromium-headless-shell',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-software-rasterizer',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Where screenshots are kept for a person to look at.
export function artifactPath(name: string): string {
  const folder = process.env.PELLMORA_TEST_ARTIFACTS ?? join(process.cwd(), 'test-artifacts');
  mkdirSync(folder, { recursive: true });
  return join(folder, name);
}

// One browser for the test file that calls this at its top level. A test that fails leaves a
// record of the pages it opened (else the last page open) beside the other artifacts, and its
// error says where. What a test opened is closed when the next test starts (the record is taken
// after the test's own hooks): a page left open goes on running its timers and animations in the
// background and takes the processor from the tests after it.
export function useChromium(): () => Browser {
  let browser: Browser | undefined;
  let openedByLastTest: BrowserContext[] = [];
  beforeAll(async () => {
    browser = await launchChromium();
  });
  beforeEach(async () => {
    await Promise.all(openedByLastTest.map((context) => context.close()));
    openedByLastTest = [];
    const contextsBefore = new Set(browser?.contexts());
    onTestFinished(() => {
      openedByLastTest = (browser?.contexts() ?? []).filter((context) => !contextsBefore.has(context));
    });
    const before = new Set(openPages(browser));
    onTestFailed(async ({ task }) => {
      const open = openPages(browser);
      const opened = open.filter((page) => !before.has(page));
      const pages = opened.length > 0 ? opened : open.slice(-1);
      const [first] = task.result?.errors ?? [];
      const paths = await keepFailureRecord({
        file: task.file.name,
        test: expect.getState().currentTestName ?? task.name,
        failure: first ? `${first.name ?? 'Error'}: ${first.message}` : 'failed',
        pages: pages.map((page) => ({
          screenshot: async () => (await page.screenshot({ timeout: 10_000 })).toString('base64'),
          state: () => page.evaluate(PAGE_STATE),
        })),
      });
      if (first) first.message += recordedAt(paths);
    });
  });
  afterAll(async () => {
    await browser?.close();
  });
  return () => {
    if (!browser) throw new Error('Chromium has not started');
    return browser;
  };
}

function openPages(browser: Browser | undefined): Page[] {
  return (browser?.contexts() ?? []).flatMap((context) => context.pages()).filter((page) => !page.isClosed());
}

// A page of the demo preview at `url` in a new context, once its interface has started without
// an error.
export async function openDemoPage(browser: Browser, url: string, options: BrowserContextOptions = {}): Promise<Page> {
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 }, ...options })).newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(url);
  await page.waitForFunction(() => '__PEL_TEST__' in window);
  expect(errors).toEqual([]);
  return page;
}

// The arguments of every call of `command` the demo preview has answered, channels left out.
export function demoCalls(page: Page, command: string): Promise<Record<string, unknown>[]> {
  return page.evaluate(
    (name) =>
      (window.__PEL_DEV_MOCK__ as unknown as DemoBackend).calls
        .filter((call) => call.command === name)
        .map((call) =>
          JSON.parse(
            JSON.stringify(call.args, (key, value) => (key === 'onOutput' || key === 'onEvent' ? undefined : value)),
          ),
        ),
    command,
  );
}

// A host as ssh_hosts lists it, made here and handed to the page's stand-in for the core.
export const hostRecord = (alias: string, hostname: string, user: string) => ({
  alias,
  hostname,
  port: 22,
  user,
  identityFiles: [],
  identitiesOnly: false,
  proxyJump: null,
  proxyCommand: null,
  serverAliveInterval: null,
  serverAliveCountMax: null,
});
