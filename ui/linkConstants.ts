// The addresses the interface links to are the core's link allow-list, so both share one set:
// the build takes them from the environment the core's build passes (its cache values), and
// otherwise reads the defaults from the core's own build file.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const NAMES = [
  'PELLMORA_SERVICE_URL',
  'PELLMORA_COMPANY_WEB_HOST',
  'PELLMORA_SOURCE_HOSTING_HOST',
  'PELLMORA_SOURCE_ACCOUNT_PATH_PREFIX',
  'PELLMORA_SOURCE_REPOSITORY',
] as const;

export function linkConstants(): Record<(typeof NAMES)[number], string> {
  const here = dirname(fileURLToPath(import.meta.url));
  const cmake = readFileSync(resolve(here, '../core/CMakeLists.txt'), 'utf8');
  const values = {} as Record<(typeof NAMES)[number], string>;
  for (const name of NAMES) {
    const fromBuild = process.env[name];
    const fromFile = new RegExp(`set\\(${name} "([^"]*)" CACHE`).exec(cmake)?.[1];
    const value = fromBuild ?? fromFile;
    if (value === undefined) throw new Error(`${name} is neither in the environment nor in core/CMakeLists.txt`);
    values[name] = value;
  }
  return values;
}

// The compile-time constant the page reads (see src/lib/links.ts).
export function linkDefines(): Record<string, string> {
  return { __PELLMORA_LINKS__: JSON.stringify(linkConstants()) };
}
