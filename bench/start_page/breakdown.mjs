// Where the idle memory of one start goes: the started process and every process under it (the
// web and network processes of WebKitGTK), 20 seconds after the start, each with its proportional
// set size (PSS) and anonymous memory, split by mapping: the heap, unnamed anonymous mappings (the
// engine's JavaScript heap, compiled code and DOM live there, beside thread stacks and allocator
// arenas), each library's code and its data, and shared memory. Run by ./breakdown.sh.
//
// Variables of the JavaScript engine reach the web process through the environment, so a
// breakdown can be taken with, say, JSC_useJIT=0 (what compiled code costs) or JSC_logGC=1 (the
// heap's size after each collection, on standard error).
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';

import { descendants, seedHome } from './start_home.mjs';

const IDLE_AFTER_START_MS = 20000;
const SHOWN = Number(process.env.BREAKDOWN_ROWS ?? 12);

// The kind of one mapping: a library's code (executable) or its data, the heap, unnamed
// anonymous memory, shared memory, or another file.
function kindOf(name, permissions) {
  if (name === '') return 'anonymous (unnamed)';
  if (name.startsWith('[')) return name;
  if (name.startsWith('/memfd:') || name.startsWith('/SYSV') || name.includes('(deleted)')) return 'shared memory';
  return `${basename(name)} ${permissions.includes('x') ? 'code' : 'data'}`;
}

// PSS and anonymous KiB of one process, in total and by kind of mapping.
function breakdown(pid) {
  const kinds = new Map();
  const total = { pss: 0, anonymous: 0 };
  let current = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = line.match(/^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \S+\s*(.*)$/);
    if (head) {
      const kind = kindOf(head[2], head[1]);
      if (!kinds.has(kind)) kinds.set(kind, { pss: 0, anonymous: 0 });
      current = kinds.get(kind);
      continue;
    }
    const field = line.match(/^(Pss|Anonymous):\s+(\d+) kB/);
    if (!field || !current) continue;
    const key = field[1] === 'Pss' ? 'pss' : 'anonymous';
    current[key] += Number(field[2]);
    total[key] += Number(field[2]);
  }
  return { total, kinds };
}

const mib = (kib) => (kib / 1024).toFixed(1).padStart(6);

const [command, ...args] = process.argv.slice(2);
const home = mkdtempSync(join(tmpdir(), 'pellmora-start-breakdown-'));
seedHome(home, 9);
const child = spawn(command, args, {
  env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local/share'), GDK_BACKEND: 'x11' },
  stdio: ['ignore', 'ignore', 'inherit'],
});
try {
  await new Promise((resolve) => setTimeout(resolve, IDLE_AFTER_START_MS));
  for (const pid of descendants(child.pid)) {
    let name;
    let result;
    try {
      name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      result = breakdown(pid);
    } catch {
      continue;
    }
    console.log(`${name} (${pid}): PSS ${mib(result.total.pss)} MiB, anonymous ${mib(result.total.anonymous)} MiB`);
    const rows = [...result.kinds].sort((a, b) => b[1].pss - a[1].pss).slice(0, SHOWN);
    for (const [kind, figures] of rows) console.log(`  ${mib(figures.pss)} PSS ${mib(figures.anonymous)} anonymous  ${kind}`);
  }
} finally {
  child.kill('SIGTERM');
  await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
  rmSync(home, { recursive: true, force: true });
}
