import { defineConfig, type Plugin } from 'vite';

import { linkDefines } from './linkConstants';

// The demo preview is the same page with a scriptable stand-in for the core loaded before the
// interface's own module. Only this mode ever names the dev/ folder, so nothing of it reaches
// the build that the program embeds.
function demoPreview(): Plugin {
  return {
    name: 'pellmora-demo-preview',
    transformIndexHtml: {
      order: 'pre',
      handler: (html) => html.replace('/src/main.tsx', '/dev/preview/main.tsx'),
    },
  };
}

export default defineConfig(({ mode }) => ({
  plugins: mode === 'mock' ? [demoPreview()] : [],
  // No React plug-in: esbuild's own JSX transform is enough and keeps the lockfile small.
  esbuild: { jsx: 'automatic' },
  define: linkDefines(),
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    reportCompressedSize: false,
    // The page is one module by design; its size is no reason for a warning in every build.
    chunkSizeWarningLimit: 2048,
    rollupOptions: {
      // The component kit marks its modules "use client" for server rendering, which a page
      // bundle has no use for.
      onwarn(warning, warn) {
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning);
      },
    },
  },
}));
