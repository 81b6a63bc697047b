// The hosts page of the real program (the window harness under Xvfb, driven by WebKitWebDriver)
// with a generated ~/.ssh/config of a few hosts (the peer) and of thousands, in one run: the time
// from the page's start to the first host shown, to narrow the list to one host by the search,
// and to show all hosts again once the search is cleared. Filtering and clearing are timed in the
// page, from the input event to the frame after the list holds what it should; each is the median
// of a few rounds. The config is made as core/tests/support/many_hosts_config.h makes it: host
// blocks of about 80 bytes and a few wildcard blocks. Run by ./run.sh.
//
// Before the page drew only the hosts on screen (issue figures, same kind of run): 8,000 hosts
// shown in 13.7 s against 0.9 s for 100, filtered in 5.9 s against 0.23 s, all again in 7.7 s
// against 0.17 s.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { inPage, inTempHome, ProgramDriver } from '../../ui/tests/support/webkit';

const SMALL = Number(process.env.BENCH_SMALL ?? 100);
const LARGE = Number(process.env.BENCH_LARGE ?? 8000);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);

const alias = (index: number) => `team-${String(index).padStart(5, '0')}`;

function config(count: number): string {
  let text =
    '# generated\nServerAliveInterval 30\n\n' +
    'Host *.staging team-0001?\n  User staging\n\n' +
    'Host bastion-* !bastion-old\n  Port 2222\n\n';
  for (let index = 0; index < count; index++)
    text +=
      `Host ${alias(index)}\n  HostName 10.${(index >> 16) & 255}.${(index >> 8) & 255}.${index & 255}\n` +
      '  User deploy\n  IdentityFile ~/.ssh/id_team\n';
  return text + '\nHost *\n  ServerAliveCountMax 4\n';
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Sets the search text as typing does and waits, frame by frame, until the hosts drawn pass the
// test; answers the milliseconds from the input event to the frame after that.
const SEARCH = `
  const [text, wanted, total] = args;
  const page = document.querySelector('.connections-page:not([hidden])');
  const input = page.querySelector('.hosts-toolbar input');
  const frame = () => new Promise((done) => requestAnimationFrame(done));
  const drawn = () => [...page.querySelectorAll('[data-alias]')].map((item) => item.dataset.alias);
  const count = () => page.querySelectorAll('.section-count');
  const done = () => {
    const aliases = drawn();
    if (wanted !== null) return aliases.length === 1 && aliases[0] === wanted;
    const counts = count();
    return aliases[0] === args[3] && counts[counts.length - 1]?.textContent === String(total);
  };
  await frame();
  const start = performance.now();
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
  input.dispatchEvent(new Event('input', { bubbles: true }));
  while (!done()) {
    if (performance.now() - start > 120000) throw new Error('the list did not follow the search');
    await frame();
  }
  await frame();
  return performance.now() - start;
`;

interface Figures {
  shown: number;
  filtered: number;
  allAgain: number;
}

async function measure(driver: ProgramDriver, home: string, count: number): Promise<Figures> {
  writeFileSync(join(home, '.ssh', 'config'), config(count));
  const session = await driver.session();
  try {
    const first = alias(0);
    // The page's own clock at the first look that finds the first host: the time since its start.
    let shown: number | null = null;
    const deadline = Date.now() + 300_000;
    while (shown === null) {
      shown = await session
        .executeScript<number | null>(
          `return document.querySelector('.connections-page:not([hidden]) [data-alias="${first}"]') ? performance.now() : null`,
        )
        .catch(() => null);
      if (Date.now() > deadline) throw new Error(`no host shown within 300 s with ${count} hosts`);
      if (shown === null) await new Promise((resolve) => setTimeout(resolve, 20));
    }
    const one = alias(Math.floor(count * 0.54));
    const filtered: number[] = [];
    const allAgain: number[] = [];
    for (let round = 0; round < ROUNDS; round++) {
      filtered.push(await inPage<number>(session, SEARCH, one, one, count, first));
      allAgain.push(await inPage<number>(session, SEARCH, '', null, count, first));
    }
    return { shown, filtered: median(filtered), allAgain: median(allAgain) };
  } finally {
    await session.quit();
  }
}

it(`the hosts page with ${SMALL} and ${LARGE} hosts`, async () => {
  const { home, options, remove } = inTempHome('pellmora-bench-hosts-');
  mkdirSync(join(home, '.ssh'), { recursive: true });
  const driver = await ProgramDriver.start(options);
  try {
    const small = await measure(driver, home, SMALL);
    const large = await measure(driver, home, LARGE);
    const row = (name: string, figures: Figures) =>
      `${name.padEnd(12)} ${figures.shown.toFixed(0).padStart(8)} ms ${figures.filtered.toFixed(0).padStart(8)} ms ${figures.allAgain.toFixed(0).padStart(8)} ms`;
    const ratio = (key: keyof Figures) => large[key] / small[key];
    const verdict = (key: keyof Figures) => `${ratio(key).toFixed(2)}×${ratio(key) <= 3 ? '' : ' (over 3×)'}`;
    console.log(
      [
        `config bytes: ${config(SMALL).length} and ${config(LARGE).length}; filter and clear: median of ${ROUNDS}`,
        `${'hosts'.padEnd(12)} ${'shown'.padStart(11)} ${'filtered'.padStart(11)} ${'all again'.padStart(11)}`,
        row(`${SMALL}`, small),
        row(`${LARGE}`, large),
        `ratio ${LARGE}/${SMALL}: shown ${verdict('shown')}, filtered ${verdict('filtered')}, all again ${verdict('allAgain')}`,
      ].join('\n'),
    );
  } finally {
    await driver.stop();
    await remove();
  }
}, 3_600_000);
