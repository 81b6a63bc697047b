// Global set-up of the Chromium suite: serves the demo preview on a free loopback port for the run.
// The test runner builds it once for all the suite's files and names the folder in
// PELLMORA_DEMO_PREVIEW; a run by hand builds it into a temporary folder first.
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { build, preview } from 'vite';
import type { TestProject } from 'vitest/node';

declare module 'vitest' {
  export interface ProvidedContext {
    previewUrl: string;
  }
}

export default async function setup(project: TestProject) {
  const root = resolve(__dirname, '../..');
  const built = process.env.PELLMORA_DEMO_PREVIEW;
  if (built && !existsSync(join(built, 'index.html'))) throw new Error(`no demo preview was built in ${built}`);
  const outDir = built || mkdtempSync(join(tmpdir(), 'pellmora-demo-preview-'));
  if (!built) await build({ root, mode: 'mock', logLevel: 'warn', build: { outDir, emptyOutDir: true } });
  const server = await preview({
    root,
    mode: 'mock',
    logLevel: 'warn',
    build: { outDir },
    preview: { host: '127.0.0.1', port: 0, strictPort: false },
  });
  const address = server.httpServer.address();
  if (!address || typeof address === 'string') throw new Error('the preview server has no port');
  project.provide('previewUrl', `http://127.0.0.1:${address.port}/`);
  return async () => {
    await server.close();
    if (!built) rmSync(outDir, { recursive: true, force: true });
  };
}
