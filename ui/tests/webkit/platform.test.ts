// The Ternwick web panel in the real program against the fake service on 127.0.0.1: the tab and
// the embedded panel over the view's content area (read through the harness, which sees the
// native view the driver cannot reach), the panel giving way to the page's menu and following
// the window, "Open in browser", and the panel's faults: a failed hand-off, signing out on the
// view and a session the service no longer knows.
import { chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { By, Key, type WebDriver } from 'selenium-webdriver';
import { beforeAll, describe, expect, it } from 'vitest';

import type { Bounds } from '../../src/lib/types';
import { artifactPath } from '../support/chromium';
import { click, inPage, inSession, inTempHome, useServiceDesktop, waitFor } from '../support/webkit';

const temp = inTempHome('pellmora-platform-');
const { home } = temp;
const opened = join(home, 'opened.txt');
// The browser notes every link it is given, then fetches it (the sign-in needs that).
const opener = join(home, 'opener');
writeFileSync(
  opener,
  `#!/usr/bin/env bash\nprintf '%s\\n' "$1" >>${JSON.stringify(opened)}\nexec ${JSON.stringify(resolve(__dirname, '../../../scripts/fake-browser'))} "$1"\n`,
);
chmodSync(opener, 0o755);
const desktop = useServiceDesktop(temp, join(home, 'bus-address'), opener);
let serviceUrl: string;
const control = (path: string, body: unknown) => desktop.service().control(path, body);

beforeAll(() => {
  serviceUrl = desktop.service().url;
});

const withSession = (body: (session: WebDriver) => Promise<void>) => inSession(desktop.driver(), body);

interface PanelState {
  shown: boolean;
  bounds: Bounds | null;
  path: string | null;
}

const panel = (session: WebDriver) =>
  inPage<PanelState>(session, "return window.__PELLMORA__.invoke('test_panel_state', {});");
const view = (session: WebDriver) => session.executeScript<string>('return window.__PEL_TEST__.workspace.get().view;');
const signedIn = (session: WebDriver) =>
  session.executeScript<boolean>('return window.__PEL_TEST__.account.get().view?.signedIn === true;');
const tab = `//*[@role="tab"][normalize-space(.)="Ternwick"]`;
const hasTab = async (session: WebDriver) => (await session.findElements(By.xpath(tab))).length > 0;

// The content area under the view's toolbar, in whole page pixels.
function contentArea(session: WebDriver): Promise<Bounds> {
  return session.executeScript<Bounds>(`
    const box = document.querySelector('.platform-content').getBoundingClientRect();
    const x = Math.round(box.left), y = Math.round(box.top);
    return { x, y, width: Math.round(box.right) - x, height: Math.round(box.bottom) - y };`);
}

async function panelAt(session: WebDriver, what: string, wanted: (state: PanelState) => boolean): Promise<PanelState> {
  return waitFor(what, async () => {
    const state = await panel(session);
    return wanted(state) && state;
  });
}

// Signed in at the fake service, as a user who signed in earlier on this device.
async function signIn(session: WebDriver): Promise<void> {
  await inPage(
    session,
    `const { api, account } = window.__PEL_TEST__;
     if (!(await api.accountApi.state()).signedIn) {
       await api.accountApi.setServer(args[0]);
       await api.accountApi.login(() => {});
     }
     await account.load();`,
    serviceUrl,
  );
  await waitFor('the signed-in account', () => signedIn(session));
}

describe('the Ternwick panel in the real program', () => {
  it('shows the dashboard over the content area, gives way to the menu, follows the window and opens in the browser', async () => {
    await withSession(async (session) => {
      await signIn(session);
      await click(session, tab);
      const first = await panelAt(
        session,
        'the dashboard in the panel',
        (state) => state.shown && state.path === '/dashboard',
      );
      expect(first.bounds).toEqual(await contentArea(session));
      await waitFor('the page title', async () => {
        const title = await session.findElements(
          By.xpath('//*[contains(@class, "platform-title")][.="Ternwick Dashboard"]'),
        );
        return title.length > 0;
      });
      writeFileSync(artifactPath('webkit-ternwick-view.png'), await session.takeScreenshot(), 'base64');

      await click(session, '//*[@aria-label="Settings and app information"]');
      await waitFor('the menu', async () => (await session.findElements(By.css('[role="menu"]'))).length > 0);
      await panelAt(session, 'the panel hidden under the menu', (state) => !state.shown);
      await session.actions().sendKeys(Key.ESCAPE).perform();
      const again = await panelAt(session, 'the panel shown again', (state) => state.shown);
      expect(again.bounds).toEqual(first.bounds);

      const { width, height } = await session.manage().window().getRect();
      await session
        .manage()
        .window()
        .setRect({ width: width - 160, height: height - 120 });
      const moved = await panelAt(
        session,
        'the panel at the smaller content area',
        (state) =>
          state.shown && state.bounds!.width < first.bounds!.width && state.bounds!.height < first.bounds!.height,
      );
      await waitFor('the bounds settled on the content area', async () => {
        const [state, area] = await Promise.all([panel(session), contentArea(session)]);
        return JSON.stringify(state.bounds) === JSON.stringify(area);
      });
      expect(moved.path).toBe('/dashboard');

      // The menu's button has the focus back, and its tooltip lies over the toolbar's end.
      await session.executeScript('document.activeElement.blur();');
      await waitFor('no tooltip', async () => (await session.findElements(By.css('[role="tooltip"]'))).length === 0);
      await click(session, '//button[@aria-label="Open in browser"]');
      await waitFor(
        'the dashboard handed to the browser',
        async () => existsSync(opened) && readFileSync(opened, 'utf8').split('\n').includes(`${serviceUrl}/dashboard`),
      );
    });
  });

  it('opens the page without a hand-off code when the hand-off fails, and warns on the sign-in page that follows', async () => {
    await withSession(async (session) => {
      await signIn(session);
      await control('reset', {});
      await control('script', {
        method: 'POST',
        path: '/api/auth/desktop/web-handoff',
        response: { status: 500, body: 'down' },
      });
      await click(session, tab);
      await panelAt(session, 'the sign-in page in the panel', (state) => state.shown && state.path === '/login');
      const warning = await waitFor(
        'the web-session warning',
        async () => (await session.findElements(By.css('.platform-warning')))[0],
      );
      expect(await session.executeScript('return arguments[0].textContent;', warning)).toContain(
        'The web session ended — sign in on the page or sign in again from Pellmora.',
      );
      const requests = (await (await fetch(`${serviceUrl}/_fake/requests`)).json()) as { target: string }[];
      expect(requests.filter((request) => request.target.startsWith('/desktop/handoff'))).toEqual([]);
    });
  });

  it('leaves the view when signed out on it, and when the service no longer knows the session', async () => {
    await withSession(async (session) => {
      await signIn(session);
      await click(session, tab);
      await panelAt(session, 'the panel', (state) => state.shown);
      await inPage(session, 'await window.__PEL_TEST__.account.signOut();');
      await waitFor('the connections view', async () => (await view(session)) === 'connections');
      expect(await hasTab(session)).toBe(false);
      await panelAt(session, 'no panel', (state) => state.path === null && !state.shown);

      await signIn(session);
      await control('reset', {});
      for (const path of ['/api/auth/desktop/web-handoff', '/api/auth/refresh']) {
        await control('script', { method: 'POST', path, response: { status: 401, body: '' }, times: 3 });
      }
      await click(session, tab);
      await waitFor('the signed-out account', async () => !(await signedIn(session)));
      await waitFor('the connections view', async () => (await view(session)) === 'connections');
      expect(await hasTab(session)).toBe(false);
      expect(await panel(session)).toEqual({ shown: false, bounds: null, path: null });
    });
  });
});
