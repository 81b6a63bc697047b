// Time to first paint and idle memory at start, read from outside as a user sees it: the X
// display is watched (screen_probe.cpp) until the window exists and until its content shows the
// page's background (#eef1f7, the light theme's, which the plain page uses too). For the program,
// whose home holds an ~/.ssh/config of nine hosts, it is then watched until the hosts page shows
// them: a column through the cards' grid crosses both white cards (#fff) and the background
// between them, which neither the blank window (all white), the start page's frame (no white)
// nor the list's placeholder cards (grey) show. Idle memory is that of the started process and every
// process under it (the web, network and GPU processes of WebKitGTK) 20 seconds after the start.
// Run by ./run.sh.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { loadavg, tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';

import { descendants, seedHome } from './start_home.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const MINI_BROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
// The program's window at start; MiniBrowser opens at 1024 x 768 whatever it is asked, and is
// given this size once it has painted so that its idle memory covers the same area of page (the
// engine's tiles and the window's surface grow with it).
const PROGRAM_WINDOW = '1280x800';
const IDLE_AFTER_START_MS = 20000;
const HOSTS = 9;
const LIMIT_MS = 30000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The proportional set size (PSS) and the anonymous memory (heaps, stacks, JIT code: what the
// processes made themselves) of a process and every process under it, in MiB. PSS splits each
// shared library's pages among all the processes on the machine that map it, so it drops while
// other WebKit programs run, and so do private counts; the anonymous memory does not, and is what
// to compare between runs on a busy machine.
function memory(pid) {
  const kib = { pss: 0, own: 0 };
  for (const each of descendants(pid)) {
    try {
      for (const line of readFileSync(`/proc/${each}/smaps_rollup`, 'utf8').split('\n')) {
        const [name, value] = line.split(/\s+/);
        if (name === 'Pss:') kib.pss += Number(value);
        else if (name === 'Anonymous:') kib.own += Number(value);
      }
    } catch {
      // Gone meanwhile.
    }
  }
  return { pss: kib.pss / 1024, own: kib.own / 1024 };
}

// The display's watch (screen_probe.cpp), started and connected before the subject so that its
// own start is not timed. Resolves with the CLOCK_MONOTONIC times it printed once it ends.
async function watch(hosts, resize) {
  const options = [...(hosts ? ['--hosts'] : []), ...(resize ? ['--resize', resize] : []), '--limit-ms', String(LIMIT_MS)];
  const probe = spawn(process.env.BENCH_PROBE, options, {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const seen = {};
  let ready;
  const connected = new Promise((resolve) => (ready = resolve));
  let text = '';
  probe.stdout.on('data', (chunk) => {
    text += chunk;
    let end;
    while ((end = text.indexOf('\n')) >= 0) {
      const [what, at] = text.slice(0, end).split(' ');
      text = text.slice(end + 1);
      if (what === 'ready') ready();
      else seen[what] = BigInt(at);
    }
  });
  const ended = new Promise((resolve) => probe.once('exit', () => resolve(seen)));
  await Promise.race([connected, ended]);
  return { ended, stop: () => probe.kill('SIGTERM') };
}

// One start: the window shown, the first paint and (with `hosts`) the hosts page shown, in ms
// from the spawn, and the idle memory.
async function once(command, args, { env = {}, hosts = false, resize = null } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'pellmora-start-bench-'));
  if (hosts) seedHome(home, HOSTS);
  const probe = await watch(hosts, resize);
  const started = process.hrtime.bigint();
  const child = spawn(command, args, {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local/share'), ...env },
    stdio: 'ignore',
  });
  try {
    const seen = await probe.ended;
    const since = (what) => (seen[what] === undefined ? null : Number(seen[what] - started) / 1e6);
    if (since('painted') === null) throw new Error(`${command}: no paint within ${LIMIT_MS} ms`);
    if (hosts && since('listed') === null) throw new Error(`${command}: no hosts page within ${LIMIT_MS} ms`);
    await sleep(Math.max(0, IDLE_AFTER_START_MS - Number(process.hrtime.bigint() - started) / 1e6));
    return { shown: since('window'), painted: since('painted'), listed: hosts ? since('listed') : null, ...memory(child.pid) };
  } finally {
    probe.stop();
    child.kill('SIGTERM');
    await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
    rmSync(home, { recursive: true, force: true });
  }
}

// A folder served on a free loopback port, as the page's own origin would serve it.
async function serve(folder) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.woff2': 'font/woff2' };
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = join(folder, path);
    if (!existsSync(file) || path === '/') file = join(folder, 'index.html');
    response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

function row(name, runs) {
  const figures = {
    subject: name,
    'window (ms)': Math.round(median(runs.map((run) => run.shown))),
    'first paint (ms)': Math.round(median(runs.map((run) => run.painted))),
    'hosts page (ms)': runs[0].listed === null ? '-' : Math.round(median(runs.map((run) => run.listed))),
    'idle PSS (MiB)': median(runs.map((run) => run.pss)).toFixed(1),
    'idle anonymous (MiB)': median(runs.map((run) => run.own)).toFixed(1),
  };
  console.log(JSON.stringify(figures));
  return figures;
}

async function measure(name, start) {
  const runs = [];
  for (let i = 0; i < RUNS; i++) runs.push(await start());
  return row(name, runs);
}

// Two subjects started in turn, each first in every other pair, so that a load that rises or
// falls during the runs weighs on both alike.
async function measureInTurn(subjects) {
  const runs = subjects.map(() => []);
  for (let i = 0; i < RUNS; i++) {
    const order = i % 2 === 0 ? [0, 1] : [1, 0];
    for (const which of order) runs[which].push(await subjects[which][1]());
  }
  return subjects.map(([name], which) => row(name, runs[which]));
}

// The figures move with the machine's load: it is reported beside them.
const load = () => loadavg().map((value) => value.toFixed(2)).join(' ');
console.log(`load average at the start: ${load()}`);
const rows = [];
const scratch = mkdtempSync(join(tmpdir(), 'pellmora-start-page-'));
const plain = join(scratch, 'plain.html');
writeFileSync(plain, '<!doctype html><title>Plain</title><body style="margin:0;background:#eef1f7"><p>A plain page.</p></body>');
rows.push(await measure('MiniBrowser, plain page', () => once(MINI_BROWSER, [`file://${plain}`])));
rows.push(
  await measure(`MiniBrowser, plain page at ${PROGRAM_WINDOW}`, () =>
    once(MINI_BROWSER, [`file://${plain}`], { resize: PROGRAM_WINDOW }),
  ),
);

const dists = [['MiniBrowser, this front end', process.env.BENCH_DIST]];
if (process.env.BEFORE_DIST) dists.push(['MiniBrowser, the earlier front end', process.env.BEFORE_DIST]);
for (const [name, folder] of dists) {
  const server = await serve(folder);
  try {
    rows.push(await measure(name, () => once(MINI_BROWSER, [server.url], { resize: PROGRAM_WINDOW })));
  } finally {
    server.close();
  }
}

if (existsSync(process.env.BENCH_PROGRAM ?? '')) {
  const program = { env: { GDK_BACKEND: 'x11' }, hosts: true };
  const current = ['Pellmora', () => once(process.env.BENCH_PROGRAM, [], program)];
  if (process.env.BEFORE_PROGRAM) {
    rows.push(...(await measureInTurn([current, ['Pellmora, the earlier build', () => once(process.env.BEFORE_PROGRAM, [], program)]])));
  } else {
    rows.push(await measure(...current));
  }
} else {
  console.log(`no program at ${process.env.BENCH_PROGRAM}: built with the pellmora target`);
}
rmSync(scratch, { recursive: true, force: true });
console.table(rows);
console.log(`load average at the end: ${load()}`);
