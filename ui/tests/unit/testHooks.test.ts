// The page's test hooks exist only while a WebDriver session controls the page.
import { describe, expect, it, vi } from 'vitest';

describe('test hooks', () => {
  // In this order: once installed, the hooks stay for the page's life.
  it.each([
    [false, false],
    [true, true],
  ])('navigator.webdriver %s: hooks installed %s', async (webdriver, installed) => {
    Object.defineProperty(navigator, 'webdriver', { configurable: true, get: () => webdriver });
    vi.resetModules();
    const { installTestHooks } = await import('../../src/testing/hooks');
    installTestHooks();
    expect('__PEL_TEST__' in window).toBe(installed);
  });
});
