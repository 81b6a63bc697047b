// ~/.ssh/config edited in the real program and read back from disk: the host drawer (a new host
// above `Host *`, tags kept in hosts-meta.json without touching the file, a rename carrying the
// metadata, a host of an included file), the editor page (CRLF kept, another program's edit
// caught and overwritten with a backup), and Ctrl+S, which saves only the editor the user sees.
import type { ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key, type WebDriver, type WebElement } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  click,
  dialogNamed,
  element,
  inTempHome,
  ProgramDriver,
  retype as retypeIn,
  SHOWN_PAGE as visible,
  startProgram,
  startSshPeer,
  terminalRows,
  waitFor,
} from '../support/webkit';

const { home, options, remove } = inTempHome('pellmora-config-');
const ssh = join(home, '.ssh');
const configPath = join(ssh, 'config');
const included = 'Host inc\n  HostName 10.0.0.9\n';
let original = '';
let driver: ProgramDriver;
let peer: ChildProcess;
let session: WebDriver;

beforeAll(async () => {
  const sshd = await startSshPeer(['sshd']);
  peer = sshd.process;
  mkdirSync(ssh, { recursive: true, mode: 0o700 });
  writeFileSync(join(ssh, 'included.conf'), included);
  original =
    'Include ~/.ssh/included.conf\n\n' +
    `Host box\n  HostName 127.0.0.1\n  Port ${sshd.ready.port}\n  IdentityFile ${sshd.ready.clientKey}\n  IdentitiesOnly yes\n\n` +
    'Host *\n  ServerAliveInterval 30\n';
  writeFileSync(configPath, original);
  delete process.env.SSH_AUTH_SOCK;
  ({ driver, session } = await startProgram(options));
});

afterAll(async () => {
  await session?.quit();
  await driver?.stop();
  peer?.kill('SIGTERM');
  await remove();
});

const drawer = '//*[contains(@class,"drawer")]';
const config = () => readFileSync(configPath, 'utf8');
const backups = () => (existsSync(join(ssh, '.pel-backup')) ? readdirSync(join(ssh, '.pel-backup')) : []);
const meta = () =>
  JSON.parse(readFileSync(join(home, 'data', 'net.ternwick.pellmora', 'hosts-meta.json'), 'utf8')) as {
    hosts: Record<string, { tags: string[] }>;
  };

const find = (xpath: string) => element(session, xpath);
const retype = (xpath: string, text: string) => retypeIn(session, xpath, text);

const tags = `${drawer}//label[span[normalize-space(.)="Tags"]]//input`;

async function saveDrawer(notice: string): Promise<void> {
  await click(session, `${drawer}//footer//button[contains(@class,"primary")]`);
  await find(`//*[contains(@class,"notice")][contains(., "${notice}")]`);
}

async function editHost(alias: string): Promise<void> {
  await click(session, `//button[@data-page="hosts"]`);
  await click(
    session,
    `${visible}//*[@role="group"][starts-with(@aria-label, "${alias}, ")]//button[@aria-label="Edit"]`,
  );
  await find(`${drawer}//h2[normalize-space(.)="${alias}"]`);
}

async function closeDrawer(): Promise<void> {
  await waitFor('the drawer to close', async () => (await session.findElements(By.xpath(drawer))).length === 0);
}

async function saveKey(target: WebElement): Promise<void> {
  await target.sendKeys(Key.chord(Key.CONTROL, 's'));
}

describe('~/.ssh/config in the real program', () => {
  it('adds a host above Host *, keeps tags out of the file, moves them on a rename and tags an included host', async () => {
    await click(session, `${visible}//button[normalize-space(.)="New host"]`);
    await waitFor('the proposed name', async () =>
      (await find(`${drawer}//input[@id="cfg-patterns"]`)).getAttribute('value').then((v) => v === 'new-host'),
    );
    await retype(`${drawer}//input[@id="cfg-patterns"]`, 'web');
    await retype(`${drawer}//input[@id="cfg-hostname"]`, '10.0.0.7');
    await (await find(tags)).sendKeys('prod');
    await saveDrawer('Host web added');
    expect(config()).toBe(original.replace('\nHost *', '\nHost web\n  HostName 10.0.0.7\n\nHost *'));
    expect(meta().hosts.web.tags).toEqual(['prod']);
    await closeDrawer();

    const afterAdd = config();
    const backupsAfterAdd = backups();
    await editHost('web');
    await retype(tags, 'prod, eu');
    await saveDrawer('Host web saved');
    await waitFor('the new tags', async () => meta().hosts.web.tags.length === 2);
    expect(config()).toBe(afterAdd);
    expect(backups()).toEqual(backupsAfterAdd);
    await closeDrawer();

    await editHost('web');
    await retype(`${drawer}//input[@id="cfg-patterns"]`, 'www');
    await saveDrawer('Host www saved');
    await waitFor('the metadata moved', async () => meta().hosts.www !== undefined);
    expect(meta().hosts).toEqual({ www: expect.objectContaining({ tags: ['prod', 'eu'] }) });
    expect(config()).toBe(afterAdd.replace('Host web\n', 'Host www\n'));
    await closeDrawer();

    const beforeIncluded = config();
    await editHost('inc');
    expect(await (await find(`${drawer}//*[contains(@class,"info-box")]`)).getText()).toContain('included file');
    await (await find(tags)).sendKeys('lab');
    await saveDrawer('Host inc saved');
    await waitFor('the included host tagged', async () => meta().hosts.inc?.tags[0] === 'lab');
    expect(config()).toBe(beforeIncluded);
    expect(readFileSync(join(ssh, 'included.conf'), 'utf8')).toBe(included);
    await closeDrawer();
  });

  it('keeps CRLF through a form edit and overwrites another program’s edit with a backup', async () => {
    writeFileSync(configPath, config().replace(/\n/g, '\r\n'));
    await click(session, `//button[@data-page="hosts"]`);
    await click(session, '//button[@aria-label="Other ways to add"]');
    await click(session, '//*[@role="menuitem"][normalize-space(.)="Open ~/.ssh/config"]');
    await click(session, `${visible}//button[contains(@class,"config-block-item")][.//*[normalize-space(.)="www"]]`);
    const user = `${visible}//input[@id="cfg-user"]`;
    const save = `${visible}//button[contains(@class,"primary")][contains(., "Save")]`;
    await retype(user, 'alice');
    await click(session, save);
    await waitFor('the saved edit', async () => config().includes('User alice'));
    expect(config().replace(/\r\n/g, '')).not.toContain('\n');

    await retype(user, 'bob');
    writeFileSync(configPath, `${config()}# touched elsewhere\r\n`);
    const before = backups();
    await click(session, save);
    const conflict = await find(`${visible}//*[@role="alert"][contains(., "Another program changed the file")]`);
    expect(config()).toContain('# touched elsewhere');
    await conflict.findElement(By.xpath('.//button[normalize-space(.)="Overwrite with my version"]')).click();
    await waitFor('my version written', async () => config().includes('User bob'));
    expect(config()).not.toContain('# touched elsewhere');
    const added = backups().filter((name) => !before.includes(name));
    expect(added).toHaveLength(1);
    expect(readFileSync(join(ssh, '.pel-backup', added[0]), 'utf8')).toContain('# touched elsewhere');
  });

  it('leaves Ctrl+S to a terminal and the settings while the dirty editor is hidden, and saves on the shown one', async () => {
    await retype(`${visible}//input[@id="cfg-user"]`, 'carol');
    const saved = config();
    // From the title bar, so the editor stays the connections view's page.
    await click(session, '//*[@aria-label="New terminal"]');
    await click(session, '//*[@role="option"][.//*[.="box"]]');
    const trust = await dialogNamed(session, /^First connection to 127\.0\.0\.1:\d+$/);
    await trust.findElement(By.xpath('.//button[.="Trust and connect"]')).click();
    const rows = () => terminalRows(session);
    await waitFor('the shell prompt', async () => (await rows()).some((row) => /[#$] ?$/.test(row)));
    const terminal = await session.findElement(By.css('.terminal-panel:not([hidden]) .xterm-helper-textarea'));
    // The typed line's echo comes before stty has run: a Ctrl+S that reached the terminal first
    // stopped its output as flow control, and ^S never showed. What the shell prints after stty
    // (the sum, not its typed form) says the key now reaches cat.
    await terminal.sendKeys('stty -ixon; echo ixon-$((40+2)); cat -v', Key.ENTER);
    await waitFor('cat running', async () => (await rows()).includes('ixon-42'));
    await saveKey(terminal);
    await terminal.sendKeys(Key.ENTER);
    await waitFor('^S from cat', async () => (await rows()).includes('^S'));
    await terminal.sendKeys(Key.chord(Key.CONTROL, 'c'));
    expect(config()).toBe(saved);

    await click(session, '//button[@aria-label="Settings and app information"]');
    await click(session, '//*[@role="menuitem"][normalize-space(.)="Settings"]');
    await saveKey(await session.findElement(By.css('body')));
    await click(session, '//button[contains(@class,"view-tab")][normalize-space(.)="Connections"]');
    await find(`${visible}//*[normalize-space(.)="Unsaved changes"]`);
    // Neither saved nor saving.
    expect(await (await find(`${visible}//button[contains(@class,"primary")][contains(., "Save")]`)).isEnabled()).toBe(
      true,
    );
    expect(config()).toBe(saved);

    await saveKey(await find(`${visible}//input[@id="cfg-user"]`));
    await waitFor('the shown editor saved', async () => config().includes('User carol'));
  });
});
