// The diagnostics page in the real program against the real core on loopback: a ping, TCP to an
// open and a closed port, DNS of a ~/.ssh/config alias, a one-hop traceroute, a check started
// from a host card, and a continuous ping that outlives a reload of the page.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:net';
import { join } from 'node:path';
import { By, Key, type WebDriver } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  click,
  element,
  inTempHome,
  ProgramDriver,
  retype as retypeIn,
  SHOWN_PAGE as visible,
  startProgram,
  started,
  waitFor,
} from '../support/webkit';

const { home, options, remove } = inTempHome('pellmora-diag-');
let driver: ProgramDriver;
let session: WebDriver;
let listening: Server;
let openPort = 0;
let closedPort = 0;

function listen(): Promise<Server> {
  return new Promise((resolve) => {
    const server = createServer((socket) => socket.destroy()).listen(0, '127.0.0.1', () => resolve(server));
  });
}

const portOf = (server: Server) => (server.address() as { port: number }).port;

beforeAll(async () => {
  listening = await listen();
  openPort = portOf(listening);
  const spare = await listen();
  closedPort = portOf(spare);
  await new Promise((done) => spare.close(done));
  mkdirSync(join(home, '.ssh'), { recursive: true, mode: 0o700 });
  writeFileSync(
    join(home, '.ssh', 'config'),
    'Host v6\n  HostName ::1\n  Port 2222\n\nHost box\n  HostName 127.0.0.1\n',
  );
  ({ driver, session } = await startProgram(options));
  await click(session, '//button[@data-page="diagnostics"]');
});

afterAll(async () => {
  await session?.quit();
  await driver?.stop();
  listening?.close();
  await remove();
});

const result = `${visible}//section[@aria-label="Check result"]`;

const find = (xpath: string) => element(session, xpath);
// Number fields take what was typed when they lose the focus.
const retype = (id: string, text: string) => retypeIn(session, `${visible}//input[@id="${id}"]`, text, Key.TAB);

async function tab(name: string): Promise<void> {
  await click(session, `${visible}//*[@role="tab"][normalize-space(.)="${name}"]`);
}

async function start(): Promise<void> {
  await click(session, `${visible}//form//button[normalize-space(.)="Start"]`);
}

async function finished(): Promise<void> {
  await find(`${result}//*[contains(@class,"badge")][normalize-space(.)="Finished"]`);
}

// The summary tiles as label → [value, sub line].
async function tiles(): Promise<Record<string, string[]>> {
  return session.executeScript<Record<string, string[]>>(
    `return Object.fromEntries([...document.querySelectorAll('.connections-page:not([hidden]) .diag-result .diag-tile')]
       .map((tile) => [...tile.children].map((part) => part.textContent))
       .map(([label, ...rest]) => [label, rest]));`,
  );
}

const tableCells = (column: number) =>
  session.executeScript<string[]>(
    `return [...document.querySelectorAll('.connections-page:not([hidden]) .diag-result table tbody tr')].map((row) => row.children[${column}].textContent);`,
  );

describe('diagnostics in the real program', () => {
  it('pings 127.0.0.1 four times and copies the report', async () => {
    await tab('Ping');
    await retype('diag-target', '127.0.0.1');
    await retype('diag-count', '4');
    await click(session, `${visible}//select[@id="diag-interval"]/option[@value="200"]`);
    await start();
    await finished();
    expect(await tableCells(2)).toEqual(['127.0.0.1', '127.0.0.1', '127.0.0.1', '127.0.0.1']);
    expect((await tiles()).Sent).toEqual(['4', '4 received']);
    await click(session, `${result}//button[normalize-space(.)="Copy result"]`);
    await find(`${result}//button[normalize-space(.)="Result copied"]`);
    expect(execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' })).toMatch(
      /^Pellmora · ping 127\.0\.0\.1/,
    );
  });

  it('finds an open and a closed TCP port', async () => {
    await tab('TCP port');
    await retype('diag-target', '127.0.0.1');
    await retype('diag-attempts', '1');
    for (const [port, answer] of [
      [openPort, 'open'],
      [closedPort, 'connection refused'],
    ] as const) {
      await retype('diag-port', String(port));
      await start();
      await find(`${result}//h3[normalize-space(.)="TCP 127.0.0.1:${port}"]`);
      await finished();
      expect(await tableCells(2)).toEqual([answer]);
    }
  });

  it('looks up an alias by its HostName and Port', async () => {
    await tab('DNS');
    await retype('diag-target', 'v6');
    await click(session, `${visible}//form//button[normalize-space(.)="Look up addresses"]`);
    const dns = `${visible}//section[@aria-label="DNS v6"]`;
    await find(`${dns}//dd[.="1 address"]`);
    const facts = await session.executeScript<string[]>(
      `return [...document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue
         .querySelectorAll('dt, .diag-addresses li')].map((node) => node.tagName === 'DT' ? node.textContent + ': ' + node.nextElementSibling.textContent : node.textContent);`,
      dns,
    );
    expect(facts).toEqual(['Host name: ::1', 'SSH port: 2222', 'Addresses: 1 address', 'IPv6::1']);
  });

  it('traces one hop to 127.0.0.1', async () => {
    await tab('Traceroute');
    await retype('diag-target', '127.0.0.1');
    await start();
    await finished();
    expect((await tiles()).Hops).toEqual(['1', '1 answered']);
    expect(await tableCells(1)).toEqual(['127.0.0.1']);
  });

  it('starts a ping on a host from its card menu', async () => {
    await click(session, '//button[@data-page="hosts"]');
    await session
      .actions()
      .contextClick(await find(`${visible}//*[@role="group"][starts-with(@aria-label, "box, ")]`))
      .perform();
    await click(session, '//*[@role="menuitem"][normalize-space(.)="Diagnostics…"]');
    await find('//button[@data-page="diagnostics"][@aria-current="page"]');
    expect(await (await find(`${visible}//*[@role="tab"][@aria-selected="true"]`)).getText()).toBe('Ping');
    expect(await (await find(`${visible}//input[@id="diag-target"]`)).getAttribute('value')).toBe('box');
    await find(`${result}//h3[starts-with(normalize-space(.), "Ping box")]`);
    await finished();
  });

  it('keeps a continuous ping across a reload as a detached run and stops it from the watches', async () => {
    await retype('diag-target', '127.0.0.1');
    await click(session, `${visible}//*[@id="diag-continuous"]`);
    await start();
    await waitFor('answers', async () => Number((await tiles()).Sent?.[0]) >= 2);
    await session.navigate().refresh();
    await started(session);
    await click(session, `${visible}//section[@aria-label="Active watches"]//button[@aria-label="Show 127.0.0.1"]`);
    const detached = await find(`${result}[.//*[contains(., "started before the window reloaded")]]`);
    await waitFor('the counters', async () => Number((await tiles()).Sent?.[0]) >= 2);
    expect(await detached.findElements(By.css('svg[role="img"], table'))).toHaveLength(0);
    await click(
      session,
      `${visible}//section[@aria-label="Active watches"]//button[@aria-label="Stop the check of 127.0.0.1"]`,
    );
    await find(`${result}//*[contains(@class,"badge")][normalize-space(.)="Stopped"]`);
    await find(
      `${visible}//section[@aria-label="Active watches"]//*[normalize-space(.)="Nothing is being checked right now."]`,
    );
  });
});
