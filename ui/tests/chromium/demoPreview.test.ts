// The interface on the demo preview in Chromium: it starts on the stand-in core through the
// command layer, the stand-in answers only the commands the core has, and the colour tokens and
// page rules hold in a real engine.
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';

import type { DemoBackend, DemoChannel } from '../../dev/preview/backend';
import { artifactPath, openDemoPage, useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

function open(options: { colorScheme?: 'light' | 'dark'; locale?: string } = {}): Promise<Page> {
  return openDemoPage(browser(), url, options);
}

describe('demo preview', () => {
  it('starts through the command layer: app information and the language for the core', async () => {
    const page = await open({ locale: 'en-GB' });
    await page.waitForFunction(() => window.__PEL_TEST__.appInfo.get().info !== null);
    // The start goes on after the app information has arrived: the calls are read until the
    // whole start has been made (on a busy machine it has not when the information shows).
    const calls = () =>
      page.evaluate(() =>
        (window.__PEL_DEV_MOCK__ as unknown as DemoBackend).calls.map((call) => [
          call.command,
          JSON.parse(JSON.stringify(call.args)),
        ]),
      );
    await expect.poll(calls, { timeout: 10_000 }).toEqual([
      ['get_app_info', {}],
      ['app_set_locale', { locale: 'en' }],
      // Once, so that files under it are named as ~/….
      ['fs_home', {}],
      ['ssh_hosts', {}],
      ['hosts_meta_get', {}],
      ['terminal_settings_get', {}],
      ['account_state', {}],
      ['sync_subscribe', { onEvent: { __channel__: 0 } }],
      ['sync_state', {}],
      ['diag_runs', {}],
      // The first account view counts as an account change, on which the sync status reloads.
      ['sync_state', {}],
    ]);
    const state = await page.evaluate(() => ({
      appInfo: window.__PEL_TEST__.appInfo.get(),
      text: document.getElementById('root')!.textContent,
    }));
    expect(state.appInfo).toMatchObject({ failed: false, unavailable: false, info: { name: 'Pellmora', os: 'linux' } });
    expect(state.text).toContain('v0.2.0');
  });

  it('answers the commands the core has and rejects the others like the core', async () => {
    const page = await open();
    const results = await page.evaluate(async () => {
      const { api } = window.__PEL_TEST__;
      const settle = (promise: Promise<unknown>) =>
        promise.then(
          (ok) => ({ ok }),
          (rejected) => ({ rejected }),
        );
      const events: unknown[] = [];
      const connect = await settle(api.sshApi.connect('prod-1', (event) => events.push(event)));
      return {
        home: await settle(api.fsApi.home()),
        listing: await settle(
          api.fsApi.list('/home/demo').then((listing) => listing.entries.map((entry) => entry.name)),
        ),
        missingKey: await settle((window.__PEL_DEV_MOCK__ as unknown as DemoBackend).invoke('fs_list', {})),
        unknown: await settle((window.__PEL_DEV_MOCK__ as unknown as DemoBackend).invoke('no_such_command', {})),
        sync: await settle(api.syncApi.state()),
        hostOperation: await settle(
          (window.__PEL_DEV_MOCK__ as unknown as DemoBackend).invoke('host:window.set_size', {}),
        ),
        connect,
        events,
      };
    });
    expect(results).toEqual({
      home: { ok: '/home/demo' },
      listing: { ok: ['.bashrc', 'Documents', 'Downloads', 'Projects', 'todo.txt'] },
      missingKey: { rejected: 'command fs_list missing required key path' },
      unknown: { rejected: 'Command no_such_command not found' },
      sync: {
        ok: {
          status: 'signedOut',
          lastSyncAt: null,
          lastError: null,
          vault: null,
          autoSync: true,
          items: [],
          identityFingerprint: null,
        },
      },
      hostOperation: { rejected: 'host:window.set_size not allowed' },
      connect: { ok: { sessionId: 0, created: true } },
      events: [
        { type: 'stage', stage: 'connecting' },
        { type: 'stage', stage: 'authenticating' },
        { type: 'stage', stage: 'connected' },
      ],
    });
  });

  it('can be scripted: a replaced answer and a pushed channel message', async () => {
    const page = await open();
    const seen = await page.evaluate(async () => {
      const mock = window.__PEL_DEV_MOCK__ as unknown as DemoBackend;
      // The watch's own channel, as the page may open others of its own meanwhile.
      let channel: DemoChannel | undefined;
      mock.handle('fs_watch', (args) => {
        channel = args.onEvent as DemoChannel;
        return 0;
      });
      const messages: unknown[] = [];
      const stop = await window.__PEL_TEST__.api.fsApi.watch('/anywhere', (message) => messages.push(message));
      if (channel === undefined) throw new Error('the watch was not asked for');
      await mock.send(channel, { type: 'changed' });
      stop();
      await mock.send(channel, { type: 'changed' });
      return { messages, last: mock.calls.at(-1) };
    });
    expect(seen).toEqual({
      messages: [{ type: 'changed' }],
      last: { command: 'fs_unwatch', args: { id: 0 }, at: expect.any(Number) },
    });
  });

  it('takes every colour from the tokens: the slate accent in both themes', async () => {
    const page = await open({ colorScheme: 'light' });
    const tokens = () =>
      page.evaluate(() => {
        const style = getComputedStyle(document.documentElement);
        const read = (name: string) => style.getPropertyValue(name).trim();
        return { brand: read('--brand'), solid: read('--brand-solid'), ring: read('--ring') };
      });
    await page.evaluate(() => window.__PEL_TEST__.appearance.setAccent('slate'));
    await page.evaluate(() => window.__PEL_TEST__.appearance.setPreference('light'));
    expect(await tokens()).toEqual({ brand: '#334155', solid: '#64748b', ring: '#334155' });
    await page.evaluate(() => window.__PEL_TEST__.appearance.setPreference('dark'));
    expect(await tokens()).toEqual({ brand: '#cbd5e1', solid: '#64748b', ring: '#cbd5e1' });
    // The accent surfaces are mixed in OKLab from the solid accent.
    const accent = await page.evaluate(() => {
      const probe = document.createElement('div');
      probe.style.background = 'var(--accent)';
      document.body.append(probe);
      return getComputedStyle(probe).backgroundColor;
    });
    expect(accent).toMatch(/^(oklab|color|rgb)\(/);
    await page.screenshot({ path: artifactPath('chromium-demo-dark-slate.png') });
  });

  it('never scrolls the page and lets only fields and marked elements be selected', async () => {
    const page = await open();
    const rules = await page.evaluate(() => {
      const field = document.createElement('input');
      document.body.append(field);
      const marked = document.createElement('span');
      marked.dataset.selectable = '';
      document.body.append(marked);
      const select = (element: Element) => getComputedStyle(element).userSelect;
      return {
        overflow: ['html', 'body', '#root'].map(
          (selector) => getComputedStyle(document.querySelector(selector)!).overflow,
        ),
        body: select(document.body),
        field: select(field),
        marked: select(marked),
      };
    });
    expect(rules).toEqual({ overflow: ['hidden', 'hidden', 'hidden'], body: 'none', field: 'text', marked: 'text' });
  });
});
