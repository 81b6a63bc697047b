import { availableParallelism } from 'node:os';

import { defineConfig } from 'vitest/config';

import { linkDefines } from './linkConstants';

// Logic and components, in jsdom.
export default defineConfig({
  esbuild: { jsx: 'automatic' },
  define: linkDefines(),
  test: {
    include: ['tests/unit/**/*.test.{ts,tsx}'],
    environment: 'jsdom',
    setupFiles: ['tests/support/dictionaries.ts'],
    restoreMocks: true,
    // No case here tests how long it takes: the limit only catches a hung case, and a page drawn
    // in jsdom on a busy two-core machine can take several seconds.
    testTimeout: 30_000,
    // Each file in a fresh context of a reused worker: jsdom and the modules load once per worker
    // instead of once per file, which was most of the suite's time.
    pool: 'vmThreads',
    // Past half the cores more jsdom workers gain nothing and only crowd the tests run beside
    // them. Under CTest the suite runs in shards of one worker each (core/CMakeLists.txt).
    maxWorkers: Math.max(1, Math.floor(availableParallelism() / 2)),
    minWorkers: 1,
  },
});
