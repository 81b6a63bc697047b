// Time to first paint and idle memory at start, read from outside as a user sees it: the X
// display is sampled until the window exists and until its content shows the page's background
// (#eef1f7, the light theme's, which the plain page uses too). For the program, whose home holds
// an ~/.ssh/config of nine hosts, the display is then sampled until the hosts page shows them: a
// column through the cards' grid crosses both white cards (#fff) and the background between
// them, which neither the blank window (all white), the start page's frame (no white) nor the
// list's placeholder cards (grey) show. Idle memory is that of the started process and every
// process under it (the web, network and GPU processes of WebKitGTK) 20 seconds after the start.
// Run by ./run.sh.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { loadavg, tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';

import { descendants, seedHome } from './start_home.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const MINI_BROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const PAGE = [238, 241, 247];
const CARD = [255, 255, 255];
const IDLE_AFTER_START_MS = 20000;
const HOSTS = 9;
const LIMIT_MS = 30000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The geometry of the first large window shown on the display (one program runs at a time, on a
// display of its own without a window manager), or null.
function findWindow() {
  const tree = spawnSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' }).stdout ?? '';
  for (const line of tree.split('\n')) {
    const id = line.match(/^\s+(0x[0-9a-f]+)/)?.[1];
    if (!id) continue;
    const info = spawnSync('xwininfo', ['-id', id], { encoding: 'utf8' }).stdout ?? '';
    if (!info.includes('IsViewable')) continue;
    const read = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))?.[1]);
    const window = { width: read('Width'), height: read('Height'), x: read('Absolute upper-left X'), y: read('Absolute upper-left Y') };
    if (window.width > 200 && window.height > 200) return window;
  }
  return null;
}

function pixel(x, y) {
  const out = spawnSync('import', ['-window', 'root', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'rgb:-']).stdout;
  return out && out.length >= 3 ? [out[0], out[1], out[2]] : null;
}

const near = (a, b) => a !== null && a.every((value, i) => Math.abs(value - b[i]) <= 3);

// Whether the column at 60 % of the window's width, from 20 % to 90 % of its height (where the
// grid of nine cards stands), shows at least a card's height of white and of background.
function hostsShown(window) {
  const x = window.x + Math.round(window.width * 0.6);
  const top = window.y + Math.round(window.height * 0.2);
  const height = Math.round(window.height * 0.7);
  const out = spawnSync('import', ['-window', 'root', '-crop', `1x${height}+${x}+${top}`, '-depth', '8', 'rgb:-']).stdout;
  if (!out || out.length < height * 3) return false;
  let card = 0;
  let page = 0;
  for (let i = 0; i + 2 < out.length; i += 3) {
    const rgb = [out[i], out[i + 1], out[i + 2]];
    if (near(rgb, CARD)) card++;
    else if (near(rgb, PAGE)) page++;
  }
  return card >= 30 && page >= 30;
}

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

// One start: the window shown, the first paint and (with `hosts`) the hosts page shown, in ms
// from the spawn, and the idle memory.
async function once(command, args, { env = {}, hosts = false } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'pellmora-start-bench-'));
  if (hosts) seedHome(home, HOSTS);
  const started = performance.now();
  const child = spawn(command, args, {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local/share'), ...env },
    stdio: 'ignore',
  });
  try {
    let window = null;
    let shown = null;
    let painted = null;
    let listed = null;
    while (performance.now() - started < LIMIT_MS) {
      window ??= findWindow();
      if (window && shown === null) shown = performance.now() - started;
      if (window && painted === null && near(pixel(window.x + Math.round(window.width * 0.7), window.y + Math.round(window.height * 0.6)), PAGE)) {
        painted = performance.now() - started;
      }
      if (painted !== null && hosts && hostsShown(window)) listed = performance.now() - started;
      if (painted !== null && (!hosts || listed !== null)) break;
      await sleep(10);
    }
    if (painted === null) throw new Error(`${command}: no paint within ${LIMIT_MS} ms`);
    if (hosts && listed === null) throw new Error(`${command}: no hosts page within ${LIMIT_MS} ms`);
    await sleep(Math.max(0, IDLE_AFTER_START_MS - (performance.now() - started)));
    return { shown, painted, listed, ...memory(child.pid) };
  } finally {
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

async function measure(name, start) {
  const runs = [];
  for (let i = 0; i < RUNS; i++) runs.push(await start());
  const row = {
    subject: name,
    'window (ms)': Math.round(median(runs.map((run) => run.shown))),
    'first paint (ms)': Math.round(median(runs.map((run) => run.painted))),
    'hosts page (ms)': runs[0].listed === null ? '-' : Math.round(median(runs.map((run) => run.listed))),
    'idle PSS (MiB)': median(runs.map((run) => run.pss)).toFixed(1),
    'idle anonymous (MiB)': median(runs.map((run) => run.own)).toFixed(1),
  };
  console.log(JSON.stringify(row));
  return row;
}

// The figures move with the machine's load: it is reported beside them.
const load = () => loadavg().map((value) => value.toFixed(2)).join(' ');
console.log(`load average at the start: ${load()}`);
const rows = [];
const scratch = mkdtempSync(join(tmpdir(), 'pellmora-start-page-'));
const plain = join(scratch, 'plain.html');
writeFileSync(plain, '<!doctype html><title>Plain</title><body style="margin:0;background:#eef1f7"><p>A plain page.</p></body>');
rows.push(await measure('MiniBrowser, plain page', () => once(MINI_BROWSER, [`file://${plain}`])));

const dists = [['MiniBrowser, this front end', process.env.BENCH_DIST]];
if (process.env.BEFORE_DIST) dists.push(['MiniBrowser, the earlier front end', process.env.BEFORE_DIST]);
for (const [name, folder] of dists) {
  const server = await serve(folder);
  try {
    rows.push(await measure(name, () => once(MINI_BROWSER, [server.url])));
  } finally {
    server.close();
  }
}

if (existsSync(process.env.BENCH_PROGRAM ?? '')) {
  const program = { env: { GDK_BACKEND: 'x11' }, hosts: true };
  rows.push(await measure('Pellmora', () => once(process.env.BENCH_PROGRAM, [], program)));
  if (process.env.BEFORE_PROGRAM) {
    rows.push(await measure('Pellmora, the earlier build', () => once(process.env.BEFORE_PROGRAM, [], program)));
  }
} else {
  console.log(`no program at ${process.env.BENCH_PROGRAM}: built with the pellmora target`);
}
rmSync(scratch, { recursive: true, force: true });
console.table(rows);
console.log(`load average at the end: ${load()}`);
