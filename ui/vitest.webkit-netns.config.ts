import { defineConfig } from 'vitest/config';

import webkit from './vitest.webkit.config';

// The real program in a network namespace of its own (scripts/own-network-namespace), for the
// tests that change how the loopback network answers.
export default defineConfig({ test: { ...webkit.test, include: ['tests/webkit-netns/**/*.test.ts'] } });
