import { defineConfig } from 'vitest/config';

import { linkDefines } from './linkConstants';

// Logic and components, in jsdom.
export default defineConfig({
  esbuild: { jsx: 'automatic' },
  define: linkDefines(),
  test: {
    include: ['tests/unit/**/*.test.{ts,tsx}'],
    environment: 'jsdom',
    restoreMocks: true,
    // No case here tests how long it takes: the limit only catches a hung case, and a page drawn
    // in jsdom on a busy two-core machine can take several seconds.
    testTimeout: 30_000,
  },
});
