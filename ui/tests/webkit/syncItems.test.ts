// What is synced, in the real program: two devices of one user with unlocked vaults against one
// fake service, automatic sync off so that each run happens when the test says. A line of
// ~/.ssh/config changed on both sides and merged by hand on B, the same conflict failing inline
// while the service is stopped, new key pairs decided on their key cards (kept on A, or synced
// to B, deleted there by hand and restored), and the logs page's sync tab.
import { mkdirSync, readFileSync, rmSync, statSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { By, type WebDriver, type WebElement } from 'selenium-webdriver';
import { beforeAll, describe, expect, it } from 'vitest';

import type { SyncItem, SyncItemStatus } from '../../src/lib/types';
import { artifactPath } from '../support/chromium';
import { syncedDevices, useSyncDevices } from '../support/syncDevices';
import {
  button,
  dialogNamed,
  fill,
  inPage,
  notices,
  openSync,
  press,
  shows,
  text,
  textAt,
  waitFor,
} from '../support/webkit';

const devices = useSyncDevices(['A', 'B']);
const homeA = devices.device('A').home;
const homeB = devices.device('B').home;
const a = () => devices.device('A').session();
const b = () => devices.device('B').session();

const PASSWORD = 'violet tundra mosaic';
const config = (port: number) => `Host web\n  HostName 127.0.0.1\n  Port ${port}\n  User ada\n`;
const configPath = (home: string) => join(home, '.ssh', 'config');

mkdirSync(join(homeA, '.ssh'), { recursive: true, mode: 0o700 });
writeFileSync(configPath(homeA), config(22));

const itemRow = (title: string) => `//li[@data-item][.//code[normalize-space(.)=${text(title)}]]`;
const keyRow = (name: string) => `//*[@data-key-sync=${text(name)}]`;

// One sync run, over once the call answers.
async function syncNow(session: WebDriver): Promise<void> {
  const answer = await inPage<{ rejected?: unknown }>(session, 'return window.__PEL_TEST__.api.syncApi.now();');
  if (answer && typeof answer === 'object' && 'rejected' in answer)
    throw new Error(`the run failed: ${JSON.stringify(answer.rejected)}`);
}

const items = (session: WebDriver) =>
  session.executeScript<SyncItem[]>('return window.__PEL_TEST__.sync.get().view?.items ?? [];');

async function itemReaches(
  session: WebDriver,
  kind: SyncItem['kind'],
  name: string,
  status: SyncItemStatus,
): Promise<void> {
  await waitFor(`${kind} ${name} ${status}`, async () =>
    (await items(session)).some((item) => item.kind === kind && item.name === name && item.status === status),
  );
}

async function openConnectionsPage(session: WebDriver, page: string): Promise<void> {
  await session.executeScript(`window.__PEL_TEST__.workspace.showView('connections');`);
  await press(session, `//button[@data-page=${text(page)}]`);
}

// Changes the config's port on A, which syncs first, and on B, whose run then finds the conflict.
async function conflictOnB(portA: number, portB: number): Promise<void> {
  writeFileSync(configPath(homeA), config(portA));
  await syncNow(a());
  writeFileSync(configPath(homeB), config(portB));
  await syncNow(b());
  await itemReaches(b(), 'sshConfig', 'config', 'conflict');
}

async function openConflict(session: WebDriver): Promise<WebElement> {
  await openSync(session);
  await press(session, `${itemRow('~/.ssh/config')}${button('Resolve')}`);
  const dialog = await dialogNamed(session, /^Conflict: ~\/\.ssh\/config$/);
  await shows(
    session,
    '//*[@role="dialog"]//p[starts-with(., "Lines that differ")]',
    'Lines that differ: here 1, in the vault 1',
  );
  return dialog;
}

const screenshot = (session: WebDriver, name: string) =>
  session.takeScreenshot().then((png) => writeFileSync(artifactPath(name), png, 'base64'));

describe('synced items on two devices', () => {
  beforeAll(async () => {
    await syncedDevices(devices, ['A', 'B'], PASSWORD);
    await waitFor(
      "A's config on B",
      async () => existsSync(configPath(homeB)) && readFileSync(configPath(homeB), 'utf8') === config(22),
    );
    for (const session of [a(), b()]) {
      const answer = await inPage<unknown>(session, 'return window.__PEL_TEST__.api.syncApi.setAuto(false);');
      expect(answer).toMatchObject({ autoSync: false });
    }
  });

  it('calls B to a config changed on both sides and saves the merge made by hand, which A then gets', async () => {
    await conflictOnB(2201, 2202);
    const session = b();

    await openConnectionsPage(session, 'hosts');
    await shows(
      session,
      '//button[contains(@class,"sidebar-account")]//*[contains(@class,"sidebar-account-status")]',
      'Needs a decision: 1',
    );
    await openSync(session);
    await shows(
      session,
      '//nav//button[starts-with(normalize-space(.), "Sync")]//span[contains(@class,"badge")]',
      '1 need a decision',
    );
    const attention = '//button[contains(@class,"attention-button")]';
    await shows(session, attention, 'Your decision is needed: 1 conflictShow');
    await press(session, attention);
    await waitFor('the focus on the list', () =>
      session.executeScript<boolean>('return document.activeElement?.id === "sync-items";'),
    );
    await screenshot(session, 'webkit-sync-items-conflict.png');

    const dialog = await openConflict(session);
    await press(session, '//*[@role="dialog"]//*[@role="radio"][normalize-space(.)="Merge by hand"]');
    const merged = await dialog.findElement(By.css('textarea'));
    expect(await merged.getAttribute('value')).toBe(
      'Host web\n  HostName 127.0.0.1\n<<<<<<< this computer\n  Port 2202\n=======\n  Port 2201\n>>>>>>> other device\n  User ada\n',
    );
    const save = await dialog.findElement(By.xpath(`.${button('Save merge')}`));
    expect(await save.isEnabled()).toBe(false);
    await screenshot(session, 'webkit-sync-merge.png');
    const chosen = config(2203);
    await fill(session, merged, chosen);
    await press(session, `//*[@role="dialog"]${button('Save merge')}`);
    await waitFor(
      'the conflict dialog closed',
      async () => (await session.findElements(By.css('[role="dialog"]'))).length === 0,
    );
    expect(await notices(session)).toContain('~/.ssh/config: merge saved');
    expect(readFileSync(configPath(homeB), 'utf8')).toBe(chosen);

    await syncNow(session);
    await syncNow(a());
    expect(readFileSync(configPath(homeA), 'utf8')).toBe(chosen);
    for (const device of [a(), b()])
      expect((await items(device)).filter((item) => item.status === 'conflict')).toEqual([]);
  });

  it('keeps the dialog and the conflict when the service is stopped while taking the vault version', async () => {
    await conflictOnB(2301, 2302);
    const session = b();
    await openConflict(session);
    const service = devices.service();
    await service.down();
    try {
      await press(session, `//*[@role="dialog"]${button('Take from the vault')}`);
      const alert = await waitFor(
        'the failure inline',
        async () => (await session.findElements(By.xpath('//*[@role="dialog"]//*[@role="alert"]')))[0],
      );
      expect(await alert.getText()).not.toBe('');
      expect(await session.findElements(By.xpath('//*[@role="dialog"]'))).toHaveLength(1);
      expect(readFileSync(configPath(homeB), 'utf8')).toBe(config(2302));
      expect(await textAt(session, `${itemRow('~/.ssh/config')}//span[contains(@class,"sync-badge")]`)).toBe(
        'Conflict',
      );
    } finally {
      await service.up();
    }
    // Settled for the tests after this one.
    await press(session, `//*[@role="dialog"]${button("Keep this PC's version")}`);
    await waitFor(
      'the conflict dialog closed',
      async () => (await session.findElements(By.css('[role="dialog"]'))).length === 0,
    );
    expect(await notices(session)).toContain('~/.ssh/config: kept the version from this computer');
  });

  it('keeps a new key on A when its card says so, and syncs another to B, where a deleted one is restored', async () => {
    const owner = a();
    const generate = (name: string) =>
      inPage<unknown>(owner, 'return window.__PEL_TEST__.api.sshApi.keyGenerate(args[0]);', {
        name,
        keyType: 'ed25519',
        comment: 'ada@a',
        passphrase: null,
      });
    await generate('id_local');
    await generate('id_shared');
    await syncNow(owner);
    await itemReaches(owner, 'sshKey', 'id_local', 'ask');

    await openConnectionsPage(owner, 'keychain');
    await shows(owner, `${keyRow('id_local')}//span[contains(@class,"sync-badge")]`, 'Needs a decision');
    await screenshot(owner, 'webkit-sync-key-card.png');
    await press(owner, `${keyRow('id_local')}${button('This PC only')}`);
    await itemReaches(owner, 'sshKey', 'id_local', 'thisPcOnly');
    await press(owner, `${keyRow('id_shared')}${button('Sync')}`);
    await syncNow(owner);
    await shows(owner, `${keyRow('id_local')}//span[contains(@class,"sync-badge")]`, 'This PC only');
    expect(await (await owner.findElement(By.xpath(`${keyRow('id_local')}//select`))).getAttribute('value')).toBe(
      'thisPcOnly',
    );

    const session = b();
    await syncNow(session);
    const shared = join(homeB, '.ssh', 'id_shared');
    await waitFor('id_shared on B', async () => existsSync(shared));
    expect(existsSync(join(homeB, '.ssh', 'id_local'))).toBe(false);

    rmSync(shared);
    rmSync(`${shared}.pub`, { force: true });
    await syncNow(session);
    await itemReaches(session, 'sshKey', 'id_shared', 'missingLocal');
    await openSync(session);
    await shows(session, `${itemRow('~/.ssh/id_shared')}//span[contains(@class,"sync-badge")]`, 'File deleted');
    await press(session, `${itemRow('~/.ssh/id_shared')}${button('What to do?')}`);
    await dialogNamed(session, /^File deleted: ~\/\.ssh\/id_shared$/);
    await press(session, `//*[@role="dialog"]${button('Restore the file')}`);
    await waitFor(
      'the missing-file dialog closed',
      async () => (await session.findElements(By.css('[role="dialog"]'))).length === 0,
    );
    expect(await notices(session)).toContain('~/.ssh/id_shared restored from the vault');
    expect(readFileSync(shared, 'utf8')).toBe(readFileSync(join(homeA, '.ssh', 'id_shared'), 'utf8'));
    expect(statSync(shared).mode & 0o777).toBe(0o600);
    expect(existsSync(join(homeB, '.ssh', 'id_local'))).toBe(false);
  });

  it("lists the runs on the logs page's sync tab, and Refresh adds the next one", async () => {
    const session = b();
    await openConnectionsPage(session, 'logs');
    await press(session, '//*[@role="tab"][normalize-space(.)="Sync"]');
    const rows = '//ol[@aria-label="Log entries"]/li';
    const count = () => session.findElements(By.xpath(rows)).then((found) => found.length);
    const before = await waitFor('the sync log', async () => (await count()) || undefined);
    // A run that sends something, then the log read again.
    writeFileSync(configPath(homeB), config(2401));
    await syncNow(session);
    await press(session, button('Refresh'));
    await waitFor('the next run listed', async () => (await count()) > before);
  });
});
