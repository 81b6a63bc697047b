import { defineConfig } from 'vitest/config';

// The page alone in Chromium, on the demo preview.
export default defineConfig({
  test: {
    include: ['tests/chromium/**/*.test.ts'],
    environment: 'node',
    globalSetup: ['tests/support/demoPreview.ts'],
    testTimeout: 30_000,
    hookTimeout: 120_000,
  },
});
