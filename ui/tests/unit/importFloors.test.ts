// @vitest-environment node
// The direction of imports between the folders of src/: the floors (the dictionaries, the bridge
// with its generic helpers, the shared components and the style sheets) import no feature, and
// each feature imports the floors and only the features listed for it below, so that no two
// folders ever import each other. Imports are read with the TypeScript parser, dynamic imports
// and re-exports included.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';

import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const SRC = resolve(__dirname, '../../src');
// Files directly in src/ (the entry, the root component, the start-up) stand above every folder.
const ROOT = '.';

// What each floor may import, lowest first.
const FLOORS: Record<string, readonly string[]> = {
  i18n: [],
  styles: [],
  lib: ['i18n'],
  components: ['i18n', 'lib', 'styles'],
};

// The features each feature may import besides the floors.
const FEATURES: Record<string, readonly string[]> = {
  themes: [],
  account: [],
  connections: [],
  hosts: ['themes'],
  sessions: ['hosts'],
  terminal: ['hosts', 'sessions', 'themes'],
  files: ['hosts', 'sessions'],
  diag: ['hosts', 'sessions'],
  wt: ['hosts'],
  config: ['connections', 'hosts'],
  platform: ['account'],
  sync: ['account', 'hosts', 'terminal'],
  orgs: ['account', 'sync'],
  update: ['account', 'files', 'terminal'],
  pages: ['config', 'connections', 'diag', 'files', 'hosts', 'orgs', 'sessions', 'sync', 'terminal', 'themes', 'wt'],
  settings: ['account', 'hosts', 'orgs', 'sync', 'terminal', 'themes', 'update'],
  shell: [
    'account',
    'diag',
    'files',
    'hosts',
    'pages',
    'platform',
    'sessions',
    'settings',
    'sync',
    'terminal',
    'update',
  ],
  testing: ['account', 'files', 'hosts', 'sessions', 'sync', 'terminal', 'update'],
  [ROOT]: ['shell', 'testing'],
};

function allowed(folder: string): Set<string> {
  if (folder in FLOORS) return new Set(FLOORS[folder]);
  return new Set([...Object.keys(FLOORS), ...(FEATURES[folder] ?? [])]);
}

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

function folderOf(path: string): string {
  const parts = relative(SRC, path).split(sep);
  return parts.length > 1 ? parts[0] : ROOT;
}

// Every module specifier the file names: static imports, re-exports and import() calls.
export function specifiersOf(fileName: string, text: string): string[] {
  const source = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, false);
  const found: string[] = [];
  const visit = (node: ts.Node) => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier) {
      if (ts.isStringLiteral(node.moduleSpecifier)) found.push(node.moduleSpecifier.text);
    } else if (
      ts.isCallExpression(node) &&
      node.expression.kind === ts.SyntaxKind.ImportKeyword &&
      node.arguments.length > 0 &&
      ts.isStringLiteralLike(node.arguments[0])
    ) {
      found.push(node.arguments[0].text);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return found;
}

// Folder -> folder -> the imports that make the arrow, as "file: specifier".
function folderGraph(): Map<string, Map<string, string[]>> {
  const graph = new Map<string, Map<string, string[]>>();
  for (const file of sourceFiles(SRC)) {
    const from = folderOf(file);
    for (const specifier of specifiersOf(file, readFileSync(file, 'utf8'))) {
      if (!specifier.startsWith('.')) continue;
      const to = folderOf(resolve(dirname(file), specifier));
      if (to === from) continue;
      const targets = graph.get(from) ?? new Map<string, string[]>();
      graph.set(from, targets);
      targets.set(to, [...(targets.get(to) ?? []), `${relative(SRC, file)}: ${specifier}`]);
    }
  }
  return graph;
}

// A path that leads from a folder back to itself, or null.
function findCycle(edges: ReadonlyMap<string, Iterable<string>>): string[] | null {
  const state = new Map<string, 'open' | 'done'>();
  const path: string[] = [];
  const walk = (node: string): string[] | null => {
    if (state.get(node) === 'done') return null;
    if (state.get(node) === 'open') return [...path.slice(path.indexOf(node)), node];
    state.set(node, 'open');
    path.push(node);
    for (const next of edges.get(node) ?? []) {
      const cycle = walk(next);
      if (cycle) return cycle;
    }
    path.pop();
    state.set(node, 'done');
    return null;
  };
  for (const node of edges.keys()) {
    const cycle = walk(node);
    if (cycle) return cycle;
  }
  return null;
}

const graph = folderGraph();
const folders = [
  ROOT,
  ...readdirSync(SRC, { withFileTypes: true })
    .filter((entry) => entry.isDirectory())
    .map((entry) => entry.name),
].sort();

describe('import floors of src/', () => {
  it('places every folder as a floor or a feature', () => {
    const placed = new Set([...Object.keys(FLOORS), ...Object.keys(FEATURES)]);
    expect(folders.filter((folder) => !placed.has(folder))).toEqual([]);
  });

  it('lists no cycle between folders', () => {
    const table = new Map(folders.map((folder) => [folder, [...allowed(folder)]]));
    expect(findCycle(table)).toBeNull();
  });

  it.each(folders)('%s imports only the floors and the features listed for it', (folder) => {
    const may = allowed(folder);
    const wrong = [...(graph.get(folder) ?? new Map<string, string[]>())]
      .filter(([to]) => !may.has(to))
      .flatMap(([, imports]) => imports);
    expect(wrong).toEqual([]);
  });

  it('finds no two folders that import each other', () => {
    const edges = new Map([...graph].map(([from, targets]) => [from, [...targets.keys()]]));
    expect(findCycle(edges)).toBeNull();
  });
});

describe('reading imports', () => {
  it.each([
    ['a static import', "import { a } from '../lib/api';", ['../lib/api']],
    ['a type-only import', "import type { B } from './b';", ['./b']],
    ['a side-effect import', "import '../styles/x.css';", ['../styles/x.css']],
    ['a re-export', "export { c } from '../c';", ['../c']],
    ['a lazy chunk', "const V = lazy(() => import('../files/FilesView'));", ['../files/FilesView']],
    ['a specifier in a comment or string is no import', "// import x from '../no'\nconst s = \"from '../no'\";", []],
  ])('%s', (_, text, expected) => {
    expect(specifiersOf('x.tsx', text)).toEqual(expected);
  });
});
