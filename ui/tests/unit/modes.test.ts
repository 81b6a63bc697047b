// The three page modes: inside the host, in the demo preview, and in a plain browser, where no
// command reaches anything and the start-up calls that need the core are not sent.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { holdDictionaries } from '../support/dictionaries';
import { FakeBridge, installHost, removeBridges } from './fakeBridge';

// Each case loads the modules afresh: the app information loads once per page life.
async function freshModules() {
  vi.resetModules();
  await holdDictionaries();
  return {
    host: await import('../../src/lib/host'),
    api: await import('../../src/lib/api'),
    appInfo: await import('../../src/lib/appInfo'),
    startup: await import('../../src/startup'),
    errors: await import('../../src/lib/errors'),
  };
}

beforeEach(() => {
  window.localStorage.clear();
  Object.defineProperty(window, 'matchMedia', {
    configurable: true,
    value: () => ({ matches: false, addEventListener() {}, removeEventListener() {} }),
  });
});
afterEach(removeBridges);

describe('plain browser', () => {
  it('rejects every command with an error made in the page, described with the fallback text', async () => {
    const { api, errors, host } = await freshModules();
    expect(host.isHost()).toBe(false);
    expect(host.isMockPreview()).toBe(false);
    const rejection = await api.sshApi.hosts().catch((error: unknown) => error);
    expect(rejection).toBeInstanceOf(Error);
    expect(errors.describeError(rejection)).toEqual({
      text: 'Операция не удалась.',
      detail: 'ssh_hosts: the app core is not available in a plain browser',
    });
    await expect(api.sshApi.connect('web', () => {})).rejects.toBeInstanceOf(Error);
  });

  it('marks the app information unavailable and sends no start-up call', async () => {
    // A bridge object without the host's marker is not the host: nothing may use it.
    const stray = new FakeBridge();
    Object.assign(window, { __PELLMORA__: stray });
    const { appInfo, startup } = await freshModules();
    startup.startPage();
    appInfo.loadAppInfo();
    expect(appInfo.appInfoStore.get()).toEqual({ info: null, failed: false, unavailable: true });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(stray.calls).toEqual([]);
  });
});

describe('host mode', () => {
  it('loads the app information once and hands the language to the core', async () => {
    const bridge = installHost().answer('get_app_info', () => ({ name: 'Pellmora', os: 'linux' }));
    const { appInfo, startup } = await freshModules();
    window.localStorage.setItem('pellmora:locale', 'en');
    startup.startPage();
    appInfo.loadAppInfo();
    await vi.waitFor(() => expect(appInfo.appInfoStore.get().info).toEqual({ name: 'Pellmora', os: 'linux' }));
    expect(bridge.calls.map((call) => [call.command, call.args])).toEqual([
      ['get_app_info', {}],
      ['app_set_locale', { locale: 'en' }],
      // The home folder, to name files under it as "~/…".
      ['fs_home', {}],
    ]);
  });

  it('records a failed app-information load without retrying', async () => {
    const bridge = installHost().answer('get_app_info', () => Promise.reject('Command get_app_info not found'));
    const { appInfo } = await freshModules();
    appInfo.loadAppInfo();
    await vi.waitFor(() => expect(appInfo.appInfoStore.get().failed).toBe(true));
    appInfo.loadAppInfo();
    expect(bridge.calls).toHaveLength(1);
  });

  it('hands every change of the language in force to the core, and only those', async () => {
    const bridge = installHost();
    const { startup } = await freshModules();
    const locale = await import('../../src/i18n/locale');
    Object.defineProperty(navigator, 'language', { configurable: true, get: () => 'en-US' });
    startup.startPage();
    locale.setPreference('en');
    locale.setPreference('ru');
    locale.setPreference('system');
    locale.setPreference('ru');
    const sent = bridge.calls.filter((call) => call.command === 'app_set_locale').map((call) => call.args.locale);
    expect(sent).toEqual(['en', 'ru', 'en', 'ru']);
  });

  it('ignores a failed app_set_locale', async () => {
    installHost().answer('app_set_locale', () =>
      Promise.reject({ kind: 'invalidName', message: 'invalid name: locale: ru or en' }),
    );
    const { startup } = await freshModules();
    startup.startPage();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
});

describe('demo preview', () => {
  it('sends commands to the stand-in under __PEL_DEV_MOCK__', async () => {
    const calls: string[] = [];
    Object.defineProperty(window, '__PEL_DEV_MOCK__', {
      configurable: true,
      value: {
        invoke: (command: string) => (calls.push(command), Promise.resolve('/home/demo')),
        Channel: class {},
        listen: () => {},
      },
    });
    const { api, host } = await freshModules();
    expect(host.isMockPreview()).toBe(true);
    expect(host.isHost()).toBe(false);
    expect(await api.fsApi.home()).toBe('/home/demo');
    expect(calls).toEqual(['fs_home']);
  });
});
