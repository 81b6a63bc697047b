// The service panel's view against a fake core: where and when the panel is shown, hidden and
// moved, the content area's states, the toolbar, the web session's end, and the shell's tab.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Tooltip } from 'radix-ui';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { setPreference as setLanguage } from '../../src/i18n/locale';
import { accountStore, applyAccountView, DEFAULT_SERVER, initialAccount } from '../../src/account/store';
import { currentNotices, dismissNotice } from '../../src/lib/notices';
import { occlusion } from '../../src/lib/overlays';
import type { AccountView, PanelEvent } from '../../src/lib/types';
import { showView } from '../../src/lib/navigation';
import { pageState, resetPageState } from './pageState';
import { applyPanelEvent, initialPanel, panelStore } from '../../src/platform/panel';
import { PlatformView } from '../../src/platform/PlatformView';
import { AppShell } from '../../src/shell/AppShell';
import { installHost, removeBridges, type FakeBridge, type FakeChannel } from './fakeBridge';

function account(signedIn: boolean): AccountView {
  return {
    signedIn,
    user: signedIn ? { id: 'u-1', email: 'ada@example.com', name: 'Ada', nickname: 'ada' } : null,
    server: DEFAULT_SERVER,
    deviceId: 'd-1',
    deviceName: 'PC',
  };
}

// The content area's place in the page; the window is jsdom's 1024 × 768.
let box = { left: 0, top: 80, width: 1024, height: 688 };

beforeEach(() => {
  vi.useFakeTimers();
  act(() => setLanguage('en'));
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      disconnect() {}
    },
  );
  box = { left: 0, top: 80, width: 1024, height: 688 };
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const { left, top, width, height } = this.classList.contains('platform-content')
      ? box
      : { left: 0, top: 0, width: 0, height: 0 };
    return {
      left,
      top,
      width,
      height,
      x: left,
      y: top,
      right: left + width,
      bottom: top + height,
      toJSON() {},
    } as DOMRect;
  });
  panelStore.set(initialPanel());
  accountStore.set(initialAccount());
  resetPageState();
});

afterEach(() => {
  cleanup();
  removeBridges();
  for (const notice of currentNotices()) dismissNotice(notice.id);
  vi.useRealTimers();
});

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

// A core whose panel embeds and whose account is signed in.
function panelCore(): { bridge: FakeBridge } {
  const bridge = installHost()
    .answer('platform_view_show', () => ({ mode: 'embedded' }))
    .answer('account_state', () => account(true));
  return { bridge };
}

const panelCalls = (bridge: FakeBridge) =>
  bridge.calls.filter(
    (call) => call.command.startsWith('platform_view_') && call.command !== 'platform_view_subscribe',
  );

function showPanel(active = true) {
  return render(
    <Tooltip.Provider>
      <PlatformView active={active} />
    </Tooltip.Provider>,
  );
}

describe('panel placement', () => {
  it('gives way to an overlay and comes back at the same rectangle 150 ms after the last one closed', async () => {
    const { bridge } = panelCore();
    showPanel();
    await settle();
    const bounds = { x: 0, y: 80, width: 1024, height: 688 };
    expect(panelCalls(bridge)).toEqual([{ command: 'platform_view_show', args: { bounds } }]);
    expect(screen.queryByText('Opening Ternwick…')).toBeNull();

    let closeMenu = () => {};
    act(() => {
      closeMenu = occlusion.open();
    });
    await settle();
    expect(panelCalls(bridge).at(-1)?.command).toBe('platform_view_hide');
    act(() => closeMenu());
    await act(() => vi.advanceTimersByTimeAsync(149));
    expect(panelCalls(bridge)).toHaveLength(2);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(panelCalls(bridge).slice(2)).toEqual([{ command: 'platform_view_show', args: { bounds } }]);
  });

  it('follows the window once per frame, hides while another view is current and when the view goes', async () => {
    const { bridge } = panelCore();
    const { rerender, unmount } = showPanel();
    await settle();
    box = { left: 0, top: 80, width: 900, height: 600 };
    window.dispatchEvent(new Event('resize'));
    box = { left: 0, top: 80, width: 800, height: 500 };
    window.dispatchEvent(new Event('resize'));
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(panelCalls(bridge).slice(1)).toEqual([
      { command: 'platform_view_set_bounds', args: { bounds: { x: 0, y: 80, width: 800, height: 500 } } },
    ]);
    rerender(
      <Tooltip.Provider>
        <PlatformView active={false} />
      </Tooltip.Provider>,
    );
    await settle();
    expect(panelCalls(bridge).at(-1)?.command).toBe('platform_view_hide');
    rerender(
      <Tooltip.Provider>
        <PlatformView active />
      </Tooltip.Provider>,
    );
    await settle();
    expect(panelCalls(bridge).at(-1)?.command).toBe('platform_view_show');
    unmount();
    await settle();
    expect(panelCalls(bridge).at(-1)?.command).toBe('platform_view_hide');
  });

  it('shows the failure with Retry and tries no other show until then; signed out, the account reloads', async () => {
    const { bridge } = panelCore();
    bridge.answer('platform_view_show', () => {
      throw { kind: 'network', message: 'network error: connection refused' };
    });
    showPanel();
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('Could not open Ternwick');
    expect(screen.getByText('network error: connection refused')).toBeTruthy();
    window.dispatchEvent(new Event('resize'));
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(panelCalls(bridge)).toHaveLength(1);

    bridge.answer('platform_view_show', () => ({ mode: 'window' }));
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await settle();
    expect(panelCalls(bridge)).toHaveLength(2);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Ternwick opened in a separate window')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Open the window again' }));
    await settle();
    expect(panelCalls(bridge).map((call) => call.command)).toEqual([
      'platform_view_show',
      'platform_view_show',
      'platform_view_show',
    ]);

    bridge.answer('platform_view_show', () => {
      throw { kind: 'notSignedIn', message: 'not signed in to Ternwick' };
    });
    fireEvent.click(screen.getByRole('button', { name: 'Open the window again' }));
    await settle();
    expect(bridge.calls.at(-1)?.command).toBe('account_state');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('never calls the core in a plain browser', async () => {
    showPanel();
    await settle();
    expect(screen.getByText('Web preview without the app core')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Open in browser' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Back' }).hasAttribute('disabled')).toBe(true);
  });
});

describe('panel view', () => {
  it('names the page, enables its controls once the panel opened and reports their failures', async () => {
    const { bridge } = panelCore();
    bridge.answer('platform_view_back', () => {
      throw { kind: 'other', message: 'the Ternwick view is not open' };
    });
    bridge.answer('platform_view_show', () => new Promise(() => {}));
    showPanel();
    await settle();
    expect(screen.getByText('Opening Ternwick…')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Reload the page' }).hasAttribute('disabled')).toBe(true);
    act(() =>
      applyPanelEvent({ type: 'navigated', url: 'https://t.example/dashboard', title: '  ' } satisfies PanelEvent),
    );
    const page = screen.getByText('Ternwick', { selector: '.platform-title' }).parentElement!;
    expect(page.textContent).toBe('Open page: Ternwick');
    expect(page.getAttribute('title')).toBe('https://t.example/dashboard');
    act(() => applyPanelEvent({ type: 'loading', loading: true }));
    expect(screen.getByRole('progressbar', { name: 'The page is loading' })).toBeTruthy();

    act(() => panelStore.set({ ...panelStore.get(), mode: 'embedded' }));
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    fireEvent.click(screen.getByRole('button', { name: 'Open in browser' }));
    await settle();
    expect(bridge.calls.map((call) => call.command)).toEqual(
      expect.arrayContaining(['platform_view_back', 'platform_view_open_external']),
    );
    expect(currentNotices().map((notice) => notice.detail)).toEqual(['the Ternwick view is not open']);
  });

  it('warns when the web session ended, reloads the account and shows the panel afresh', async () => {
    const { bridge } = panelCore();
    applyAccountView(account(true), false);
    showPanel();
    await settle();
    act(() => applyPanelEvent({ type: 'signedOut' }));
    await settle();
    expect(screen.getByRole('status').textContent).toContain('The web session ended');
    const after = bridge.calls.map((call) => call.command).slice(-2);
    expect(after).toEqual(['account_state', 'platform_view_show']);
    fireEvent.click(screen.getByRole('button', { name: 'Sign in again' }));
    expect(bridge.calls.at(-1)?.command).toBe('platform_view_reload');
    act(() => applyPanelEvent({ type: 'navigated', url: 'https://t.example/dashboard', title: 'Dashboard' }));
    expect(screen.queryByText(/The web session ended/)).toBeNull();
    expect(screen.getByText('Dashboard')).toBeTruthy();
  });
});

describe('panel subscription', () => {
  it('is made once per page, again after a failure, and feeds the panel store', async () => {
    vi.resetModules();
    const panel = await import('../../src/platform/panel');
    const bridge = installHost().answer('platform_view_subscribe', () => {
      throw 'the page has gone';
    });
    panel.subscribePanel();
    await settle();
    let channel: FakeChannel | null = null;
    bridge.answer('platform_view_subscribe', (args) => {
      channel = args.onEvent as FakeChannel;
      return null;
    });
    panel.subscribePanel();
    panel.subscribePanel();
    await settle();
    panel.subscribePanel();
    expect(bridge.calls.filter((call) => call.command === 'platform_view_subscribe')).toHaveLength(2);
    channel!.onmessage({
      type: 'navigated',
      url: 'https://t.example/dashboard',
      title: 'Dashboard',
    } satisfies PanelEvent);
    expect(panel.panelStore.get()).toMatchObject({ url: 'https://t.example/dashboard', title: 'Dashboard' });
  });
});

describe('Ternwick tab', () => {
  it('is offered after SFTP only while signed in; signing out on it returns to connections', async () => {
    panelCore();
    render(<AppShell />);
    const tabNames = () => screen.getAllByRole('tab').map((tab) => tab.textContent);
    expect(tabNames()).toEqual(['Connections', 'SFTP']);
    act(() => applyAccountView(account(true), true));
    expect(tabNames()).toEqual(['Connections', 'SFTP', 'Ternwick']);
    fireEvent.click(screen.getByRole('tab', { name: 'Ternwick' }));
    expect(pageState().view).toBe('platform');
    expect(screen.getByRole('region', { name: 'Ternwick web panel' })).toBeTruthy();
    act(() => applyAccountView(account(false), true));
    expect(pageState().view).toBe('connections');
    expect(tabNames()).toEqual(['Connections', 'SFTP']);
    expect(screen.queryByRole('region', { name: 'Ternwick web panel' })).toBeNull();
    act(() => applyAccountView(account(true), true));
    expect(pageState().view).toBe('connections');
    expect(tabNames()).toContain('Ternwick');
    // The view chosen while signed out (say, by a stale link) does not stay.
    act(() => applyAccountView(account(false), true));
    act(() => showView('platform'));
    expect(pageState().view).toBe('connections');
  });
});
