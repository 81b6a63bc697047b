// The update flow in the real program against the fake service over TLS on 127.0.0.1: the
// program (a Linux build, which cannot install by itself) finds version 0.3.0 at start, About
// shows it with its notes and the way to the downloads page, and the title bar's button brings
// the updates block into view.
import type { ChildProcess } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { request } from 'node:https';
import { join } from 'node:path';
import { By, type WebDriver } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { click, inTempHome, ProgramDriver, started, startPeer, waitFor } from '../support/webkit';

const { home, options, remove } = inTempHome('pellmora-update-');
const opened = join(home, 'opened');
let driver: ProgramDriver;
let service: ChildProcess;
let serviceUrl: string;
let certificate: string;

// A control request to the fake, trusting its own certificate.
function control(path: string, body: unknown): Promise<number> {
  return new Promise((resolve, reject) => {
    const sent = request(`${serviceUrl}/_fake/${path}`, { method: 'POST', ca: certificate }, (answer) => {
      answer.resume();
      answer.on('end', () => resolve(answer.statusCode ?? 0));
    });
    sent.on('error', reject);
    sent.end(JSON.stringify(body));
  });
}

beforeAll(async () => {
  const program = process.env.PELLMORA_FAKE_SERVICE;
  if (!program) throw new Error('PELLMORA_FAKE_SERVICE names no program');
  const fake = await startPeer<{ url: string; certificate: string }>(program, ['--tls']);
  service = fake.process;
  serviceUrl = fake.ready.url;
  certificate = fake.ready.certificate;
  const manifest = {
    version: '0.3.0',
    notes: 'Faster transfers.',
    pub_date: '2026-03-01T02:30:00+03:00',
    platforms: { 'windows-x86_64-nsis': { url: `${serviceUrl}/downloads/desktop/0.3.0/setup.exe`, signature: 'c2ln' } },
  };
  expect(
    await control('script', {
      method: 'GET',
      path: '/downloads/desktop/update.json',
      times: 10,
      response: { status: 200, json: manifest },
    }),
  ).toBe(200);

  const data = join(home, 'data', 'net.ternwick.pellmora');
  mkdirSync(data, { recursive: true });
  writeFileSync(
    join(data, 'account.json'),
    JSON.stringify({
      version: 1,
      server: serviceUrl,
      deviceId: '3f2504e0-4f89-41d3-9a0c-0305e82c3301',
      user: null,
      sessionId: null,
    }),
  );
  writeFileSync(join(home, 'fake.pem'), certificate);
  const opener = join(home, 'opener');
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >>'${opened}'\n`);
  chmodSync(opener, 0o755);
  driver = await ProgramDriver.start({
    env: options.env,
    programArgs: [...options.programArgs, '--trust-certificate', join(home, 'fake.pem'), '--opener', opener],
  });
});

afterAll(async () => {
  await driver?.stop();
  service?.kill('SIGTERM');
  await remove();
});

const button = (text: string) => `//button[normalize-space(.)=${JSON.stringify(text)}]`;
const textOf = (text: string) => `//*[normalize-space(text())=${JSON.stringify(text)}]`;

async function present(session: WebDriver, xpath: string): Promise<void> {
  await waitFor(xpath, async () => (await session.findElements(By.xpath(xpath))).length > 0);
}

describe('updates in the real program', () => {
  it('finds the release at start, shows it in About and offers the downloads page', async () => {
    const session = await driver.session();
    try {
      await started(session);
      // The first automatic check runs 5 s after start; the title bar then offers the update.
      await present(session, '//button[@aria-label="Update 0.3.0 available"]');
      await click(session, '//button[@aria-label="Update 0.3.0 available"]');
      await present(session, textOf('Version 0.3.0 is available'));
      const state = await session.executeScript<{ reveal: number; check: { installKind: string } }>(
        'return window.__PEL_TEST__.update.get();',
      );
      expect(state.reveal).toBe(1);
      expect(state.check.installKind).toBe('manual');
      expect(await session.executeScript('return window.__PEL_TEST__.workspace.get().settingsSection;')).toBe('about');

      await click(session, `//summary[normalize-space(.)="What's new"]`);
      await present(session, textOf('Faster transfers.'));
      await click(session, button('Open the downloads page'));
      await waitFor('the opened link', async () => existsSync(opened) && readFileSync(opened, 'utf8').trim());
      expect(readFileSync(opened, 'utf8').trim()).toBe(`${serviceUrl}/desktop#download`);
    } finally {
      await session.quit();
    }
  });
});
