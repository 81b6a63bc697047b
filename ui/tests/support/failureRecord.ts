// What a failed wait of the browser suites leaves behind for a person to read: a screenshot of
// each page the test drives, what its pages showed and held, and the program's last output lines,
// under build/test-artifacts/ named after the test. A CI log then says what the user would have
// seen, not only what the test waited for. Recording is best effort: every step has a bound, and
// a step that fails is noted in the record instead of hiding the failure it records.
import { mkdirSync, writeFileSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import type { Readable, Writable } from 'node:stream';

// The folder CTest names (the build folder's test-artifacts), else the repository's build folder.
export function artifactFolder(): string {
  const folder = process.env.PELLMORA_TEST_ARTIFACTS ?? resolve(__dirname, '../../../build/test-artifacts');
  mkdirSync(folder, { recursive: true });
  return folder;
}

// A step that may never answer (a hung page, a driver waiting on it) ends the record's wait for
// it after `ms`.
export async function bounded<T>(what: string, step: Promise<T>, ms = 10_000): Promise<T> {
  let timer: NodeJS.Timeout | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms / 1000} s`)), ms);
  });
  try {
    return await Promise.race([step, late]);
  } finally {
    clearTimeout(timer);
  }
}

// The last lines a process printed, its output passed on to `echo` as it comes.
export class OutputTail {
  private readonly kept: string[] = [];
  private partial = '';

  constructor(private readonly limit = 200) {}

  follow(stream: Readable | null, echo: Writable): void {
    stream?.on('data', (chunk: Buffer) => {
      echo.write(chunk);
      const lines = (this.partial + chunk.toString('utf8')).split('\n');
      this.partial = lines.pop() ?? '';
      this.kept.push(...lines);
      if (this.kept.length > this.limit) this.kept.splice(0, this.kept.length - this.limit);
    });
  }

  lines(): string[] {
    return this.partial ? [...this.kept, this.partial] : [...this.kept];
  }
}

// An expression the page evaluates to what it shows and holds: its visible text, the focused
// element, the open dialogs, the session state the suites read through the test hooks (long
// lists cut to their last entries) and the page probe's last input events where there is one.
export const PAGE_STATE = `(() => {
  const describe = (node) => {
    if (!node || node === document.body) return String(node && node.nodeName);
    const label = node.getAttribute('aria-label') || node.getAttribute('title') || (node.textContent || '').trim().slice(0, 60);
    return node.nodeName.toLowerCase() + (node.id ? '#' + node.id : '') + (node.className && typeof node.className === 'string' ? '.' + node.className.trim().split(/\\s+/).join('.') : '') + (label ? ' "' + label + '"' : '');
  };
  const plain = (value, depth) => {
    if (depth > 6) return '…';
    if (value instanceof Map) return plain(Object.fromEntries(value), depth);
    if (value instanceof Set) return plain([...value], depth);
    if (typeof value === 'string') return value.length > 400 ? value.slice(0, 400) + '…' : value;
    if (typeof value === 'function' || value === undefined) return undefined;
    if (Array.isArray(value)) {
      const shown = value.slice(-30).map((item) => plain(item, depth + 1));
      return value.length > 30 ? ['(' + (value.length - 30) + ' earlier left out)', ...shown] : shown;
    }
    if (value && typeof value === 'object') {
      if (ArrayBuffer.isView(value)) return '(' + value.byteLength + ' bytes)';
      const out = {};
      for (const [key, item] of Object.entries(value)) out[key] = plain(item, depth + 1);
      return out;
    }
    return value;
  };
  const read = (what) => { try { return plain(what(), 0); } catch (error) { return 'unreadable: ' + error; } };
  const hooks = window.__PEL_TEST__;
  return {
    url: location.href,
    title: document.title,
    text: document.body ? document.body.innerText : '(no body)',
    focused: describe(document.activeElement),
    dialogs: [...document.querySelectorAll('[role="dialog"], [role="alertdialog"]')].map(describe),
    state: hooks ? read(() => ({ workspace: hooks.workspace.get(), notices: hooks.notices(), overlays: hooks.openOverlays() })) : null,
    inputs: window.__PEL_PROBE__ && window.__PEL_PROBE__.inputs ? read(() => window.__PEL_PROBE__.inputs()) : null,
  };
})()`;

// One page as the record reads it: its screenshot (PNG, base64) and PAGE_STATE's value.
export interface RecordedPage {
  screenshot(): Promise<string>;
  state(): Promise<unknown>;
}

export interface FailureRecord {
  // The test file and the test's name ("describe > it"), or the hook's place.
  file: string;
  test: string;
  // What the test waited for, or its error.
  failure: string;
  pages: RecordedPage[];
  // The program's last output lines, when a program runs beside the pages.
  output?: string[];
}

const taken = new Map<string, number>();

function recordName(file: string, test: string): string {
  // The suites' folder (webkit, chromium) tells apart files of the same name.
  const suite = `${basename(dirname(file))}-${basename(file).replace(/\.test\.ts$/, '')}`;
  const words = `${suite}-${test}`
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-|-$/g, '')
    .slice(0, 120);
  const count = (taken.get(words) ?? 0) + 1;
  taken.set(words, count);
  return count === 1 ? words : `${words}-${count}`;
}

function section(title: string, body: string): string {
  return `--- ${title} ---\n${body.trimEnd()}\n\n`;
}

// Writes the record and answers the files it wrote (the text first). Never throws.
export async function keepFailureRecord(record: FailureRecord): Promise<string[]> {
  try {
    const folder = artifactFolder();
    const name = recordName(record.file, record.test);
    const written: string[] = [];
    const failure = record.failure.replace(/\x1b\[[0-9;]*m/g, '');
    let text = `${record.file} › ${record.test}\n${failure}\nat ${new Date().toISOString()}\n\n`;
    for (const [index, page] of record.pages.entries()) {
      const suffix = record.pages.length > 1 ? `-page${index + 1}` : '';
      const label = record.pages.length > 1 ? ` ${index + 1}` : '';
      try {
        const png = join(folder, `${name}${suffix}.png`);
        writeFileSync(png, await bounded('the screenshot', page.screenshot()), 'base64');
        written.push(png);
      } catch (error) {
        text += section(`page${label}: no screenshot`, String(error));
      }
      try {
        const state = (await bounded("the page's state", page.state())) as Record<string, unknown>;
        const { text: visible, ...rest } = state;
        text += section(`page${label}: visible text`, String(visible));
        text += section(`page${label}: state`, JSON.stringify(rest, null, 2));
      } catch (error) {
        text += section(`page${label}: state not read`, String(error));
      }
    }
    if (record.output) {
      text += section('the program’s last output lines', record.output.join('\n') || '(it printed nothing)');
    }
    const path = join(folder, `${name}.txt`);
    writeFileSync(path, text);
    return [path, ...written];
  } catch (error) {
    return [`(no record kept: ${String(error)})`];
  }
}

// The sentence a failure message ends with.
export function recordedAt(paths: string[]): string {
  return paths.length === 0 ? '' : `\nwhat the pages showed: ${paths.join(', ')}`;
}
