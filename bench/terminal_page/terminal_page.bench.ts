// `cat` of a large file in the real program's terminal (the window harness under Xvfb, driven by
// WebKitWebDriver) against the test sshd: the bytes per second that reach the emulator, and how
// much the page's process (WebKitWebProcess) and the program grow meanwhile. The peer is OpenSSH's
// `ssh -tt` catting the same file from the same sshd into a pipe. Run by ./run.sh.
//
// Three runs of 256 MiB on a RelWithDebInfo build, five other builds on the same cores, software
// GL under Xvfb: ours 52.6-57.9 s (4.5-4.9 MiB/s) against ssh -tt 5.2-7.2 s (36-50 MiB/s); CPU
// 32.5-34.5 s in the UI process and 54 s in WebKitWebProcess against ssh's 1.9-2.1 s; the web
// process grows by 303-885 MiB (climbing until its collector runs), the UI process by 27-30 MiB.
// The UI process's samples during the flood (`perf record -p`, flat): the main thread's copies
// 21 % and its page mapping and unmapping (large strings made and freed per delivery) 3 %, the
// worker threads' copies 15 %, WebKit's IPC receive queue 10 %, base64 (libsodium) 5 %. The
// emulator, not the connection, sets the pace: the server is held back by the flow windows.
// With each delivery built at its final size (one run): 56.5 s, CPU 23.8 s in the UI process and
// 46.7 s in WebKitWebProcess, the web process +331 MiB; ssh -tt 8.6 s, CPU 3.4 s.
//
// Where it went, 64 MiB under `perf record -g` (BENCH_PERF=prefix records both processes during
// the flood; BENCH_PERF_CG replaces -g, e.g. "--call-graph dwarf"): ours 16.3 s against ssh -tt's
// 2.5 s. UI process: memmove 45 % (with DWARF call graphs: four copies of every delivery, about
// 8 % each: the base64 text into its quoted payload, the payload into its entry, the entries into
// the array, the array into the script), the kernel 19 % (faulting in and unmapping those fresh
// strings), base64 2 %. Web process: its main thread half of the samples (JIT code, i.e. the
// emulator's parser and the bridge's decoding loop, 25 % of the process; JavaScriptCore's
// runtime 17 %), the allocator's scavenger thread 19 % (handing freed large blocks back with
// madvise, a TLB shootdown across cores each time; the kernel is 34 % of the process), drawing
// (WebKit, llvmpipe) under 10 %.
// Since then the pump sends everything queued as one message, each entry is encoded straight
// into a kept buffer with room for its head, the script is built in a kept buffer (one copy of
// the bytes instead of four), and the page decodes with Uint8Array.fromBase64 instead of a loop:
// 64 MiB in 5.0-13.7 s with the UI process's CPU 3.3 s instead of 7.2-9.5 s. Two runs of
// 256 MiB (other lanes' builds and tests on the same cores): ours 28.2 and 47.0 s against
// ssh -tt's 5.8 and 8.4 s (ratio 0.21 and 0.18, was 0.10-0.14); CPU 8.9-12.3 s in the UI
// process (was 32.5-34.5) and 43.7-52.4 s in WebKitWebProcess (was 54) against ssh's 3.1 s;
// the web process +311-324 MiB (was 303-885), the UI process +15-17 MiB. The targets (ssh -tt's
// time, 1.5 times its CPU, 100 MB of page growth) are not met: the page's main thread, parsing
// and drawing, sets the pace now.
// Tried and left out: a page window of 1-2 MiB with 1 MiB pieces, or 64 KiB pieces (no faster);
// handing each delivery to one short function as an argument
// (webkit_web_view_call_async_javascript_function) instead of evaluating script text: the web
// process grew by 112-157 MiB and 64 MiB took 6.9-10.4 s, but on a loaded machine the files
// test's cancelled transfer then did not show as ended within 30 s in 2 of 3 runs (0 of 6 with
// evaluated scripts).
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { inTempHome, ProgramDriver, started, waitFor } from '../../ui/tests/support/webkit';

const FILE_MIB = Number(process.env.BENCH_FILE_MIB ?? 256);
const ENTER = '\uE007';

function descendants(pids: number[]): number[] {
  const all: number[] = [];
  const pending = [...pids];
  while (pending.length > 0) {
    const pid = pending.shift()!;
    all.push(pid);
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      pending.push(...readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(/\s+/).filter(Boolean).map(Number));
    }
  }
  return all;
}
const comm = (pid: number) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
const resident = (pid: number) => Number(readFileSync(`/proc/${pid}/statm`, 'utf8').split(' ')[1]) * 4096;
const mib = (bytes: number) => (bytes / (1 << 20)).toFixed(1);
// User and system CPU seconds a process has used so far (the kernel counts in 100 Hz ticks).
const cpu = (pid: number) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
};

it(`cat of ${FILE_MIB} MiB`, async () => {
  const folder = mkdtempSync(join(tmpdir(), 'pellmora-bench-'));
  const file = join(folder, 'large.txt');
  // Printable lines, as a log would be: base64 of random bytes.
  spawnSync('sh', ['-c', `head -c ${Math.ceil((FILE_MIB << 20) * 0.75)} /dev/urandom | base64 -w 76 > ${file}`]);
  const size = Number(spawnSync('stat', ['-c', '%s', file]).stdout.toString());

  const peer = spawn(process.env.PELLMORA_SSH_PEER!, ['sshd'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const ready = JSON.parse(await new Promise<string>((resolve) => createInterface({ input: peer.stdout! }).once('line', resolve))) as {
    port: number;
    clientKey: string;
  };
  const { home, options, remove } = inTempHome('pellmora-bench-home-');
  mkdirSync(join(home, '.ssh'), { recursive: true });
  writeFileSync(
    join(home, '.ssh', 'config'),
    `Host box\n  HostName 127.0.0.1\n  Port ${ready.port}\n  IdentityFile ${ready.clientKey}\n  IdentitiesOnly yes\n`,
  );
  delete process.env.SSH_AUTH_SOCK;

  // The peer: the same file from the same sshd through OpenSSH's client with a terminal, its CPU
  // time taken by GNU time.
  const peerReport = join(folder, 'time');
  const peerStart = Date.now();
  const ssh = spawnSync(
    '/usr/bin/time',
    ['-f', '%U %S', '-o', peerReport, 'ssh', '-tt', '-F', '/dev/null', '-p', String(ready.port), '-i', ready.clientKey, '-o', 'IdentitiesOnly=yes',
      '-o', 'StrictHostKeyChecking=no', '-o', 'UserKnownHostsFile=/dev/null', '-o', 'LogLevel=ERROR', '127.0.0.1', `cat ${file}`],
    { stdio: ['ignore', 'ignore', 'inherit'], maxBuffer: 0 },
  );
  const peerSeconds = (Date.now() - peerStart) / 1000;
  const peerCpu = readFileSync(peerReport, 'utf8').trim().split(/\s+/).map(Number).reduce((a, b) => a + b, 0);

  const driver = await ProgramDriver.start(options);
  const session = await driver.session();
  try {
    await started(session);
    const find = async (xpath: string) => waitFor(xpath, async () => (await session.findElements({ xpath }))[0]);
    await (await find('//*[@aria-label="New terminal"]')).click();
    await (await find('//*[@role="option"][.//*[.="box"]]')).click();
    await (await find('//*[@role="dialog"]//button[.="Trust and connect"]')).click();
    const rows = () =>
      session.executeScript<string[]>(
        'return [...document.querySelectorAll(".terminal-panel:not([hidden]) .xterm-rows > div")].map((row) => row.textContent.trimEnd());',
      );
    await waitFor('the shell prompt', async () => (await rows()).some((row) => /[#$] ?$/.test(row)), 60_000);

    const processes = descendants(driver.programPids());
    const page = processes.find((pid) => comm(pid).startsWith('WebKitWebProces'))!;
    const program = driver.programPids()[0];
    const before = { page: resident(page), program: resident(program) };
    const cpuBefore = { page: cpu(page), program: cpu(program) };
    const peak = { ...before };
    const input = await session.findElement({ css: '.terminal-panel:not([hidden]) .xterm-helper-textarea' });
    // Profiles of both processes during the flood, when asked for.
    const graph = (process.env.BENCH_PERF_CG ?? '-g').split(' ');
    const perfs = process.env.BENCH_PERF
      ? [page, program].map((pid) =>
          spawn('perf', ['record', '-F', '499', ...graph, '-o', `${process.env.BENCH_PERF}.${comm(pid)}`, '-p', String(pid)], {
            stdio: 'ignore',
          }),
        )
      : [];
    await input.sendKeys(`cat ${file}; echo CAT''DONE`, ENTER);
    const start = Date.now();
    // The page's size every few seconds: garbage collection makes it saw; a backlog would make
    // it climb to the end.
    const series: string[] = [];
    for (;;) {
      const elapsed = (Date.now() - start) / 1000;
      if (elapsed >= series.length * 4) series.push(`${elapsed.toFixed(0)} s ${mib(resident(page))}`);
      peak.page = Math.max(peak.page, resident(page));
      peak.program = Math.max(peak.program, resident(program));
      if ((await rows()).includes('CATDONE')) break;
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    const seconds = (Date.now() - start) / 1000;
    for (const perf of perfs) perf.kill('SIGINT');
    const used = { page: cpu(page) - cpuBefore.page, program: cpu(program) - cpuBefore.program };
    console.log(
      [
        `file: ${mib(size)} MiB`,
        `program (to the emulator): ${seconds.toFixed(1)} s, ${mib(size / seconds)} MiB/s, CPU ${used.program.toFixed(2)} s (UI process) + ${used.page.toFixed(2)} s (WebKitWebProcess)`,
        `  WebKitWebProcess: ${mib(before.page)} MiB before, ${mib(peak.page)} MiB peak (+${mib(peak.page - before.page)})`,
        `  WebKitWebProcess over time (MiB): ${series.join(', ')}`,
        `  program (UI process): ${mib(before.program)} MiB before, ${mib(peak.program)} MiB peak (+${mib(peak.program - before.program)})`,
        `peer ssh -tt (to a pipe): ${peerSeconds.toFixed(1)} s, ${mib(size / peerSeconds)} MiB/s, CPU ${peerCpu.toFixed(2)} s (exit ${ssh.status})`,
        `ratio (peer time / ours) ${(peerSeconds / seconds).toFixed(2)}, our UI process's CPU over the peer's ${(used.program / peerCpu).toFixed(2)}`,
      ].join('\n'),
    );
  } finally {
    await session.quit();
    await driver.stop();
    peer.kill('SIGTERM');
    await remove();
    rmSync(folder, { recursive: true, force: true });
  }
}, 3_600_000);
