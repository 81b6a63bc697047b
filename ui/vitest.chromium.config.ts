import { availableParallelism } from 'node:os';

import { defineConfig } from 'vitest/config';

// The page alone in Chromium, on the demo preview.
export default defineConfig({
  test: {
    include: ['tests/chromium/**/*.test.ts'],
    environment: 'node',
    globalSetup: ['tests/support/demoPreview.ts'],
    testTimeout: 30_000,
    // A poll passes as soon as what it waits for holds; its bound only ends a wait that will not
    // end, so it leaves room for a busy machine.
    expect: { poll: { timeout: 10_000 } },
    hookTimeout: 120_000,
    // Each file drives a browser of its own (headless shell, renderer and software compositor keep
    // up to two cores busy): one file per four cores when the suite runs by hand. More files at once
    // finish no sooner and starve each other into time-outs. Under CTest each file is a test of
    // its own, counted as two cores or half the machine's, whichever is fewer (core/CMakeLists.txt).
    maxWorkers: Math.max(1, Math.floor(availableParallelism() / 4)),
    minWorkers: 1,
  },
});
