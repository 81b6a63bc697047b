// Every key that the interface's code names literally (passed to `t`, `translate`, `lookup` or
// `RichMessage`, or kept as a phrase's `key` to be drawn later in the language then in force) is
// in the dictionaries; a key built from a fixed beginning and a variable end
// must at least begin a key.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

import { lookupTable } from '../../src/i18n/lookup';

const src = resolve(__dirname, '../../src');

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return path.endsWith('dictionaries') ? [] : sourceFiles(path);
    return /\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

// A key argument: a quoted literal, or a template literal whose fixed beginning is kept.
const KEY = String.raw`(?:'([\w.]+)'|"([\w.]+)"|\`([\w.]*)(\$\{)?[^\`]*\`)`;
const CALLS = [
  new RegExp(String.raw`\b(?:t|translate)\(\s*${KEY}`, 'g'),
  new RegExp(String.raw`\blookup\(\s*[\w.()]+\s*,\s*${KEY}`, 'g'),
  new RegExp(String.raw`<RichMessage\b[^>]*?\bk=\{?\s*${KEY}`, 'g'),
  // A phrase's key ({ key: 'files.panel.openRemote', values }): a dotted name, which no other
  // object's `key` field is.
  new RegExp(String.raw`\bkey:\s*(?=['"\`]\w+\.)${KEY}`, 'g'),
];

interface Use {
  file: string;
  key: string;
  prefix: boolean;
}

function uses(): Use[] {
  const found: Use[] = [];
  for (const path of sourceFiles(src)) {
    const text = readFileSync(path, 'utf8');
    for (const pattern of CALLS) {
      for (const match of text.matchAll(pattern)) {
        const literal = match[1] ?? match[2];
        const file = relative(src, path);
        if (literal !== undefined) found.push({ file, key: literal, prefix: false });
        else found.push({ file, key: match[3], prefix: match[4] !== undefined });
      }
    }
  }
  return found;
}

describe('the keys the code names', () => {
  const keys = [...lookupTable('ru').keys()];
  const found = uses();

  it('are found by the scan', () => {
    expect(found.map((use) => use.key)).toEqual(
      expect.arrayContaining(['errors.fallback', 'app.name', 'workspace.ssh.']),
    );
  });

  it('are all in the dictionaries', () => {
    const unknown = found.filter(({ key, prefix }) =>
      prefix ? !keys.some((k) => k.startsWith(key)) : !keys.includes(key),
    );
    expect(unknown).toEqual([]);
  });
});
