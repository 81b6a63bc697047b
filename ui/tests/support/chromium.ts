// Debian's Chromium driven by playwright-core (which cannot download a browser of its own here),
// started with flags that keep it off the network and fit a root session.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromium, type Browser } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';

export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.PELLMORA_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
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

// One browser for the test file that calls this at its top level.
export function useChromium(): () => Browser {
  let browser: Browser | undefined;
  beforeAll(async () => {
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
  });
  return () => {
    if (!browser) throw new Error('Chromium has not started');
    return browser;
  };
}
