// Several devices against one fake Ternwick service: each device is the real program in a home
// folder of its own with its own keyring session and the scripted browser, driven through one
// session that lasts for the calling test file. Devices sign in as the user the test names, may
// set up or unlock the vault, and run at the same time.
//
//   const devices = useSyncDevices(['A', 'B']);
//   // in a test: await syncedDevices(devices, ['A', 'B'], 'correct horse battery staple');
//   const a = devices.device('A').session();
import { join, resolve } from 'node:path';
import type { WebDriver } from 'selenium-webdriver';
import { afterAll, beforeAll } from 'vitest';

import type { SyncStatus } from '../../src/lib/types';
import {
  inPage,
  inTempHome,
  press,
  startFakeService,
  startServiceDesktop,
  started,
  waitFor,
  type FakeServicePeer,
  type ProgramDriver,
} from './webkit';

// A user of the fake service, as its authorize page signs them in.
export interface ServiceUser {
  id: string;
  email: string;
  name: string;
  nickname: string;
}

// The fake service's own user (the one it signs in unless told otherwise), and a second one.
export const ADA: ServiceUser = { id: 'u-1', email: 'ada@example.com', name: 'Ada', nickname: 'ada' };
export const GRACE: ServiceUser = { id: 'u-2', email: 'grace@example.com', name: 'Grace', nickname: 'grace' };

export interface SyncDevice {
  readonly name: string;
  // The device's HOME, made at once, so a test may put files in it (~/.ssh/config) before the
  // program starts.
  readonly home: string;
  readonly busFile: string;
  driver(): ProgramDriver;
  // The session on the running program's main window.
  session(): WebDriver;
}

export interface SyncDevices {
  service(): FakeServicePeer;
  device(name: string): SyncDevice;
}

const OPENER = resolve(__dirname, '../../../scripts/fake-browser');

// For the calling test file: the fake service and one running program per name, all started
// before the file's tests and stopped (their homes removed) after them.
export function useSyncDevices(names: readonly string[]): SyncDevices {
  interface Entry {
    device: SyncDevice;
    temp: ReturnType<typeof inTempHome>;
    driver?: ProgramDriver;
    session?: WebDriver;
  }
  let service: FakeServicePeer | undefined;
  const entries = new Map<string, Entry>();
  for (const name of names) {
    const temp = inTempHome(`pellmora-device-${name.toLowerCase()}-`);
    // Each device registers under a name of its own, as separate computers do.
    temp.options.env.COMPUTERNAME = deviceName(name);
    const entry: Entry = {
      temp,
      device: {
        name,
        home: temp.home,
        busFile: join(temp.home, 'bus-address'),
        driver: () => ready(entry.driver, `device ${name}`),
        session: () => ready(entry.session, `device ${name}`),
      },
    };
    entries.set(name, entry);
  }
  beforeAll(async () => {
    service = await startFakeService();
    await Promise.all(
      [...entries.values()].map(async (entry) => {
        entry.driver = await startServiceDesktop(entry.temp, entry.device.busFile, OPENER);
        entry.session = await entry.driver.session();
        await started(entry.session);
      }),
    );
  });
  afterAll(async () => {
    await Promise.all(
      [...entries.values()].map(async (entry) => {
        await entry.session?.quit().catch(() => undefined);
        await entry.driver?.stop();
      }),
    );
    service?.process.kill('SIGTERM');
    await Promise.all([...entries.values()].map((entry) => entry.temp.remove()));
  });
  return {
    service: () => ready(service, 'the fake service'),
    device: (name) => ready(entries.get(name), `device ${name}`).device,
  };
}

// The computer name the device `name` registers under.
export const deviceName = (name: string) => `pellmora-${name.toLowerCase()}`;

function ready<T>(value: T | undefined, what: string): T {
  if (value === undefined) throw new Error(`${what} has not started`);
  return value;
}

export const syncStatus = (session: WebDriver) =>
  session.executeScript<SyncStatus['status'] | undefined>('return window.__PEL_TEST__.sync.get().view?.status;');

export function waitForSyncStatus(session: WebDriver, wanted: SyncStatus['status']): Promise<true> {
  return waitFor(`the sync status ${wanted}`, async () => (await syncStatus(session)) === wanted);
}

// Signs the device in to the fake service as `user` through the Account section and the
// scripted browser, as a person does; answers once the sync status has left "signedOut".
export async function signIn(devices: SyncDevices, name: string, user: ServiceUser = ADA): Promise<void> {
  const service = devices.service();
  const session = devices.device(name).session();
  await service.control('user', user);
  await inPage(
    session,
    'await window.__PEL_TEST__.api.accountApi.setServer(args[0]); await window.__PEL_TEST__.account.load();',
    service.url,
  );
  await session.executeScript(`window.__PEL_TEST__.workspace.openSettings('account');`);
  await press(session, '//button[normalize-space(.)="Sign in with browser"]');
  await waitFor(`device ${name} signed in as ${user.name}`, async () =>
    session.executeScript<boolean>(
      'const view = window.__PEL_TEST__.account.get().view; return view?.signedIn === true && view.user?.id === arguments[0];',
      user.id,
    ),
  );
  await waitFor(`device ${name}'s sync status`, async () => {
    const status = await syncStatus(session);
    return status !== undefined && status !== 'signedOut';
  });
}

// Creates the vault of the signed-in user on the device through the core's command (not the
// set-up dialog), and answers the recovery phrase.
export async function setUpVault(session: WebDriver, password: string): Promise<string> {
  const answer = await inPage<{ recoveryPhrase: string } | { rejected: unknown }>(
    session,
    'return window.__PEL_TEST__.api.syncApi.setup(args[0]);',
    password,
  );
  if ('rejected' in answer) throw new Error(`the vault set-up failed: ${JSON.stringify(answer.rejected)}`);
  await waitForSyncStatus(session, 'idle');
  return answer.recoveryPhrase;
}

// Unlocks the device's vault with the sync password through the core's command.
export async function unlockVault(session: WebDriver, password: string): Promise<void> {
  await waitForSyncStatus(session, 'locked');
  const answer = await inPage<unknown>(
    session,
    'return window.__PEL_TEST__.api.syncApi.unlock({ password: args[0] });',
    password,
  );
  if (answer && typeof answer === 'object' && 'rejected' in answer)
    throw new Error(`the unlock failed: ${JSON.stringify(answer)}`);
  await waitForSyncStatus(session, 'idle');
}

// Brings every named device to an unlocked vault of its user: each user's first device signs
// in and sets up the vault with `password`, the user's later devices sign in and unlock it.
// `users` maps a device to its user (ADA by default). Answers each user's recovery phrase.
export async function syncedDevices(
  devices: SyncDevices,
  names: readonly string[],
  password: string,
  users: Readonly<Record<string, ServiceUser>> = {},
): Promise<Map<string, string>> {
  const phrases = new Map<string, string>();
  for (const name of names) {
    const user = users[name] ?? ADA;
    const session = devices.device(name).session();
    await signIn(devices, name, user);
    const phrase = phrases.get(user.id);
    if (phrase === undefined) phrases.set(user.id, await setUpVault(session, password));
    else await unlockVault(session, password);
  }
  return phrases;
}
