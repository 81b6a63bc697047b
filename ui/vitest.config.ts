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
  },
});
