// "Wait until available" in the real program, inside a network namespace of its own (run by
// scripts/own-network-namespace, as root): loopback first ignores pings, then answers them, and
// the page, the log and the desktop (a notification server on the test session bus) all hear of
// it once.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, readlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { By, type WebDriver } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  click,
  element,
  inTempHome,
  ProgramDriver,
  SHOWN_PAGE as visible,
  startProgram,
  waitFor,
} from '../support/webkit';

const IGNORE_PINGS = '/proc/sys/net/ipv4/icmp_echo_ignore_all';
const { home, options, remove } = inTempHome('pellmora-wait-');
let driver: ProgramDriver;
let session: WebDriver;
let notifications: ChildProcess;
let ignoring = false;
const notified: { appName: string; summary: string; body: string }[] = [];

beforeAll(async () => {
  // Only this namespace's loopback may stop answering, never the machine's.
  if (readlinkSync('/proc/self/ns/net') !== process.env.PELLMORA_OWN_NETNS) {
    throw new Error('not in a network namespace of its own: run through scripts/own-network-namespace');
  }
  writeFileSync(IGNORE_PINGS, '1');
  ignoring = true;
  const program = process.env.PELLMORA_NOTIFICATIONS;
  if (!program) throw new Error('PELLMORA_NOTIFICATIONS names no program');
  notifications = spawn(program, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: notifications.stdout! });
  await new Promise<void>((ready, failed) => {
    notifications.once('exit', (code) => failed(new Error(`${program} ended with ${code}`)));
    lines.on('line', (line) => {
      const record = JSON.parse(line) as { ready?: boolean };
      if (record.ready) ready();
      else notified.push(record as (typeof notified)[number]);
    });
  });
  mkdirSync(join(home, '.ssh'), { recursive: true, mode: 0o700 });
  writeFileSync(join(home, '.ssh', 'config'), 'Host box\n  HostName 127.0.0.1\n');
  ({ driver, session } = await startProgram(options));
});

afterAll(async () => {
  await session?.quit();
  await driver?.stop();
  notifications?.kill('SIGTERM');
  if (ignoring) writeFileSync(IGNORE_PINGS, '0');
  await remove();
});

const find = (xpath: string) => element(session, xpath);

describe('waiting for a host in the real program', () => {
  it('tells the page, the log and the desktop once the host answers ping again', async () => {
    const card = `${visible}//*[@role="group"][starts-with(@aria-label, "box, ")]`;
    await session
      .actions()
      .contextClick(await find(card))
      .perform();
    await click(session, '//*[@role="menuitem"][normalize-space(.)="Wait until available"]');
    await find(`${card}//*[@aria-label="Check running: Not responding"]`);

    writeFileSync(IGNORE_PINGS, '0');
    const text = 'box (127.0.0.1) is answering ping again';
    await find(`//*[contains(@class,"notice")][.//*[normalize-space(.)="${text}"]]`);
    await waitFor('the desktop notification', async () => notified.length > 0);
    expect(notified).toEqual([expect.objectContaining({ summary: 'Pellmora', body: text })]);

    await click(session, '//button[@data-page="logs"]');
    const rows = await session.findElements(By.xpath(`${visible}//ol[@aria-label="Log entries"]/li`));
    const logged = await Promise.all(rows.map((row) => row.getText()));
    expect(logged.some((row) => /box\s+Answering ping again/.test(row))).toBe(true);

    await click(session, '//button[@data-page="diagnostics"]');
    await find(
      `${visible}//section[@aria-label="Check result"]//*[normalize-space(.)="The host is responding again — the wait is over."]`,
    );
  });
});
