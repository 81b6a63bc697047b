import { defineConfig } from 'vitest/config';

// The real program driven by WebKitWebDriver; run inside scripts/window-test-env.
export default defineConfig({
  test: {
    include: ['tests/webkit/**/*.test.ts'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
