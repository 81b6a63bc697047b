// The keychain, known hosts, snippets and logs pages in the real program against a test sshd on
// 127.0.0.1, checked from outside: a key made in the dialog against ssh-keygen, a deleted key in
// the trash, the app's known_hosts after a trust and a forget beside ssh-keygen's own file,
// snippets.json and snippet runs in the shell, and the copied log read back with xclip.
import type { ChildProcess } from 'node:child_process';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, type WebDriver } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  click,
  dialogNamed,
  doubleClick,
  element,
  freePort,
  inTempHome,
  openTrustedTerminal,
  ProgramDriver,
  retype,
  SHOWN_PAGE as visible,
  startProgram,
  startSshPeer,
  terminalRows,
  waitFor,
} from '../support/webkit';

const PASSPHRASE = 'correct horse';
const { home, options, remove } = inTempHome('pellmora-pages-');
const ssh = join(home, '.ssh');
const appData = join(home, 'data', 'net.ternwick.pellmora');
let driver: ProgramDriver;
let peer: ChildProcess;
let session: WebDriver;
let sshdPort = 0;

const keygen = (...args: string[]) => execFileSync('ssh-keygen', args, { encoding: 'utf8' });

beforeAll(async () => {
  const sshd = await startSshPeer(['sshd']);
  peer = sshd.process;
  sshdPort = sshd.ready.port;
  mkdirSync(ssh, { recursive: true, mode: 0o700 });
  for (const name of ['id_ed25519', 'id_ed25519_2'])
    keygen('-q', '-t', 'ed25519', '-N', '', '-C', name, '-f', join(ssh, name));
  const down = await freePort();
  writeFileSync(
    join(ssh, 'config'),
    `Host box\n  HostName 127.0.0.1\n  Port ${sshdPort}\n  IdentityFile ${sshd.ready.clientKey}\n  IdentitiesOnly yes\n` +
      `Host down\n  HostName 127.0.0.1\n  Port ${down}\n  IdentityFile ${sshd.ready.clientKey}\n  IdentitiesOnly yes\n` +
      'Host one\n  HostName 10.0.0.1\n  IdentityFile ~/.ssh/id_ed25519\n' +
      'Host two\n  HostName 10.0.0.2\n  IdentityFile ~/.ssh/id_ed25519\n',
  );
  // ~/.ssh/known_hosts as OpenSSH leaves it: one entry hashed by ssh-keygen -H, one plain.
  const hostKey = join(home, 'hostkey');
  keygen('-q', '-t', 'ed25519', '-N', '', '-f', hostKey);
  const publicKey = readFileSync(`${hostKey}.pub`, 'utf8').split(' ').slice(0, 2).join(' ');
  writeFileSync(join(ssh, 'known_hosts'), `hidden.example ${publicKey}\n`);
  keygen('-q', '-H', '-f', join(ssh, 'known_hosts'));
  writeFileSync(join(ssh, 'known_hosts'), `plain.example,10.1.2.3 ${publicKey}\n`, { flag: 'a' });
  delete process.env.SSH_AUTH_SOCK;
  ({ driver, session } = await startProgram(options));
});

afterAll(async () => {
  await session?.quit();
  await driver?.stop();
  peer?.kill('SIGTERM');
  await remove();
});

const page = (id: string) => click(session, `//button[@data-page="${id}"]`);
// The field labelled `label` in the open dialog.
const fieldPath = (label: string) =>
  `//*[@role="dialog"]//label[span[@class="field-label"][normalize-space(.)="${label}"]]//*[self::input or self::textarea]`;
const field = (label: string) => element(session, fieldPath(label));

async function closed(): Promise<void> {
  await waitFor(
    'the dialog to close',
    async () => (await session.findElements(By.css('[role="dialog"]'))).length === 0,
  );
}

async function toConnections(): Promise<void> {
  await click(session, '//button[contains(@class,"view-tab")][normalize-space(.)="Connections"]');
}

// Waits for `expr 50 - 8`'s answer under the command in the shown terminal.
async function answerShown(): Promise<void> {
  await waitFor('the snippet output', async () => {
    const rows = await terminalRows(session);
    const at = rows.findLastIndex((row) => row.endsWith('expr 50 - 8'));
    return at !== -1 && rows.slice(at + 1).includes('42');
  });
}

async function runMenuItem(group: 'In an open terminal' | 'In a new terminal', label: string): Promise<void> {
  await page('snippets');
  await click(session, `${visible}//li[contains(@class,"snippet-card")]//button[normalize-space(.)="Run"]`);
  await click(
    session,
    `//*[@role="menu"]//*[@role="group"][.//*[normalize-space(.)="${group}"]]//*[@role="menuitem"][normalize-space(.)="${label}"]`,
  );
}

describe('the keychain, known hosts, snippets and logs pages in the real program', () => {
  it('makes a key ssh-keygen opens with its passphrase, and moves a used key to the trash', async () => {
    await page('keychain');
    await click(session, `${visible}//button[normalize-space(.)="Create key"]`);
    const dialog = await dialogNamed(session, /^New SSH key$/);
    expect(await (await field('File name')).getAttribute('value')).toBe('id_ed25519_3');
    await retype(session, fieldPath('Comment'), 'made in the dialog');
    await (await field('Passphrase')).sendKeys(PASSPHRASE);
    await (await field('Repeat passphrase')).sendKeys(PASSPHRASE);
    await dialog.findElement(By.xpath('.//button[@type="submit"]')).click();

    const created = await dialogNamed(session, /^Key id_ed25519_3 created$/);
    const shownFingerprint = await created.findElement(By.css('code')).getText();
    const shownPublic = (await created.findElement(By.css('textarea')).getAttribute('value')) ?? '';
    const path = join(ssh, 'id_ed25519_3');
    const derived = keygen('-y', '-P', PASSPHRASE, '-f', path).trim();
    expect(shownPublic.split(' ').slice(0, 2)).toEqual(derived.split(' ').slice(0, 2));
    expect(readFileSync(`${path}.pub`, 'utf8')).toContain(derived.split(' ')[1]);
    // The file is really protected: without the passphrase ssh-keygen cannot open it.
    expect(() => execFileSync('ssh-keygen', ['-y', '-P', '', '-f', path], { stdio: 'pipe' })).toThrow();
    const [, fingerprint, ...rest] = keygen('-lf', `${path}.pub`).trim().split(' ');
    expect(shownFingerprint).toBe(fingerprint);
    expect(rest.join(' ')).toBe('made in the dialog (ED25519)');
    await created.findElement(By.xpath('.//button[.="Done"]')).click();
    await closed();

    const card = `${visible}//li[@data-key="id_ed25519"]`;
    expect(await (await session.findElement(By.xpath(card))).getText()).toContain('one, two');
    await click(session, `${card}//button[normalize-space(.)="Delete key"]`);
    const confirm = await dialogNamed(session, /^Delete key “id_ed25519”\?$/);
    expect(await confirm.getText()).toContain('IdentityFile of hosts one, two');
    await confirm.findElement(By.xpath('.//button[.="Move to trash"]')).click();
    await closed();
    const trash = join(home, 'data', 'Trash', 'files');
    await waitFor(
      'both files in the trash',
      async () => existsSync(join(trash, 'id_ed25519')) && existsSync(join(trash, 'id_ed25519.pub')),
    );
    expect(existsSync(join(ssh, 'id_ed25519'))).toBe(false);
    await waitFor('the card gone', async () => (await session.findElements(By.xpath(card))).length === 0);
  });

  it('saves a snippet and runs it in an open and a new terminal, then lists and forgets the trusted key', async () => {
    await openTrustedTerminal(session, 'box');

    await toConnections();
    await page('snippets');
    await click(session, `${visible}//button[normalize-space(.)="New snippet"]`);
    const editor = await dialogNamed(session, /^New snippet$/);
    await (await field('Name')).sendKeys('a'.repeat(110));
    await (await field('Command')).sendKeys('expr 50 - 8');
    await editor.findElement(By.xpath('.//button[contains(@class,"chip")][.="box"]')).click();
    await editor.findElement(By.xpath('.//button[@type="submit"]')).click();
    // Refused on the page, by the limit the core checks too, before anything is sent.
    const refusal = await waitFor(
      'the name refused',
      async () => (await editor.findElements(By.css('.error-line')))[0],
    );
    expect(await refusal.getText()).toBe('A snippet name can be at most 100 characters long.');
    await retype(session, fieldPath('Name'), 'answer');
    await editor.findElement(By.xpath('.//button[@type="submit"]')).click();
    await closed();
    const stored = JSON.parse(readFileSync(join(appData, 'snippets.json'), 'utf8')) as { snippets: unknown[] };
    expect(stored.snippets).toEqual([
      expect.objectContaining({ name: 'answer', command: 'expr 50 - 8', hosts: ['box'] }),
    ]);

    await runMenuItem('In an open terminal', 'box');
    await answerShown();
    await toConnections();
    await runMenuItem('In a new terminal', 'box');
    await waitFor('a second terminal', async () => (await session.findElements(By.css('.terminal-tab'))).length === 2);
    await answerShown();

    await toConnections();
    await page('knownHosts');
    const app = `${visible}//section[@aria-label="Accepted in the app"]`;
    const user = `${visible}//section[@aria-label="~/.ssh/known_hosts"]`;
    const trusted = `[127.0.0.1]:${sshdPort}`;
    await waitFor(
      'the trusted key',
      async () => (await session.findElements(By.xpath(`${app}//li[.//strong[.="${trusted}"]]`))).length === 1,
    );
    const userRows = await session.findElements(By.xpath(`${user}//li`));
    const userTexts = await Promise.all(userRows.map((row) => row.getText()));
    expect(userTexts).toHaveLength(2);
    expect(userTexts.every((text) => text.includes('Read only') && !text.includes('Forget key'))).toBe(true);
    expect(userTexts[0]).toContain('Hashed entry (host name hidden)');
    expect(userTexts[0]).not.toContain('hidden.example');
    const names = await userRows[1].findElements(By.css('.known-host-name'));
    expect(await Promise.all(names.map((name) => name.getText()))).toEqual(['plain.example', '10.1.2.3']);
    expect(await userRows[0].findElements(By.css('.known-host-name'))).toHaveLength(0);

    const appFile = join(appData, 'known_hosts');
    expect(readFileSync(appFile, 'utf8')).toContain(trusted);
    await click(session, `${app}//li[.//strong[.="${trusted}"]]//button[normalize-space(.)="Forget key"]`);
    const forget = await dialogNamed(session, /^Forget the server key\?$/);
    await forget.findElement(By.xpath('.//button[@type="submit"]')).click();
    await closed();
    await waitFor('the line gone from the file', async () => !readFileSync(appFile, 'utf8').includes(trusted));
    await waitFor('the row gone', async () => (await session.findElements(By.xpath(`${app}//li`))).length === 0);
  });

  it('badges a failed connect, clears it on the logs page and copies the whole log', async () => {
    await toConnections();
    await page('hosts');
    const badge = '//button[@data-page="logs"]//*[contains(@class,"nav-badge")]';
    expect(await session.findElements(By.xpath(badge))).toHaveLength(0);
    await doubleClick(session, () =>
      session.findElement(By.xpath(`${visible}//*[@role="group"][starts-with(@aria-label, "down, ")]`)),
    );
    await waitFor('the logs badge', async () => (await session.findElements(By.xpath(badge))).length === 1);

    await page('logs');
    await waitFor('the badge cleared', async () => (await session.findElements(By.xpath(badge))).length === 0);
    const rows = `${visible}//ol[@aria-label="Log entries"]/li`;
    const levels = async () =>
      Promise.all((await session.findElements(By.xpath(rows))).map((row) => row.getAttribute('data-level')));
    const all = await levels();
    expect(all[0]).toBe('error');
    expect(await (await session.findElement(By.xpath(`${rows}[1]`))).getText()).toContain('down');
    expect(all).toContain('info');
    // The whole log, oldest first, as the page lists it (newest first) turned around.
    const expected = await session.executeScript<string>(`
      return [...document.querySelectorAll('.connections-page:not([hidden]) .log-row')].reverse().map((row) => {
        const text = row.querySelector('.log-text');
        const alias = text.querySelector('.log-alias')?.textContent;
        const message = [...text.childNodes].filter((node) => node.nodeType === Node.TEXT_NODE).map((node) => node.textContent).join('').trim();
        const detail = text.querySelector('.log-detail')?.textContent;
        return row.querySelector('time').dateTime + ' ' + row.dataset.level.toUpperCase() + (alias ? ' [' + alias + ']' : '') + ' ' + message + (detail ? ' — ' + detail : '');
      }).join('\\n');`);

    await click(
      session,
      `${visible}//*[@role="radiogroup"][@aria-label="Which entries"]//*[@role="radio"][normalize-space(.)="Problems"]`,
    );
    await waitFor('only problems', async () => {
      const shown = await levels();
      return (
        shown.length > 0 && shown.length < all.length && shown.every((level) => level === 'warn' || level === 'error')
      );
    });
    await click(session, `${visible}//button[normalize-space(.)="Copy log"]`);
    await waitFor(
      '"Log copied"',
      async () =>
        (await session.findElements(By.xpath(`${visible}//button[normalize-space(.)="Log copied"]`))).length === 1,
    );
    expect(execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' })).toBe(expected);
  });
});
