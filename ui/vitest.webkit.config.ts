import { defineConfig } from 'vitest/config';

// The real program driven by WebKitWebDriver; run inside scripts/window-test-env.
export default defineConfig({
  test: {
    include: ['tests/webkit/**/*.test.ts'],
    environment: 'node',
    // A guard against a hang, the same for every test and hook: above the guard of a single wait
    // (tests/support/webkit.ts), so that a wait that never ends says what it waited for.
    testTimeout: 180_000,
    hookTimeout: 180_000,
    fileParallelism: false,
  },
});
