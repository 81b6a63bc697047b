// The diagnostics page: chart geometry, number fields, tab and host-list keys, the action
// button at the limit, target problems after the first submit and the watches list.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { DropdownMenu, Tooltip } from 'radix-ui';

import { ConnectionsView } from '../../src/pages/ConnectionsView';
import { connectionsStore } from '../../src/connections/pages';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { chartScale, niceCeiling, xPositions, yOf } from '../../src/diag/chart';
import { DiagnosticsPage, numberFieldText, numberFieldValue } from '../../src/diag/DiagnosticsPage';
import { DiagMenuItems, WatchBadge } from '../../src/diag/HostEntries';
import { diagStore, openDiagnostics, resetDiagStore, setDiagForm, startRun } from '../../src/diag/store';
import { setPreference as setLanguage } from '../../src/i18n/locale';
import { pageState, resetPageState } from './pageState';
import { host } from './hostFixtures';
import { installHost, removeBridges, type FakeBridge } from './fakeBridge';
import { stubResizeObserver } from './resizeObserver';

let bridge: FakeBridge;

beforeEach(() => {
  // The switches measure themselves.
  stubResizeObserver();
  act(() => setLanguage('en'));
  window.localStorage.clear();
  bridge = installHost()
    .answer('diag_runs', () => [])
    .answer('diag_ping', () => 1)
    .answer('diag_tcp', () => 2);
  resetPageState();
  resetDiagStore();
});

afterEach(() => {
  cleanup();
  resetDiagStore();
  removeBridges();
  vi.unstubAllGlobals();
});

describe('latency chart geometry', () => {
  it.each([
    [0.9, 1.5],
    [1.2, 1.5],
    [7, 10],
    [95, 150],
    [1234, 1500],
  ])('the scale of a largest answer of %d ms is %d', (largest, scale) => {
    expect(chartScale([null, largest, largest / 2])).toBe(scale);
  });

  it('maps values under the scale and caps values above it, with a scale of 1 without answers', () => {
    expect(chartScale([null, null])).toBe(1);
    expect(niceCeiling(0.2)).toBe(1);
    expect([0, 75, 150, 400].map((value) => yOf(value, 150))).toEqual([110, 60, 10, 10]);
  });

  it('right-aligns three points in forty slots and fills the width from 300 on', () => {
    expect(xPositions(3, 390)).toEqual([370, 380, 390]);
    const many = xPositions(400, 299);
    expect([many[0], many[399]]).toEqual([-100, 299]);
  });
});

describe('number fields', () => {
  it.each([
    ['12abc34', '1234'],
    ['abc', ''],
    ['12345678', '123456'],
    ['-5', '5'],
  ])('typed %j keeps %j', (typed, kept) => {
    expect(numberFieldText(typed)).toBe(kept);
  });

  it.each<[string, { clearable: boolean; count: boolean }, ReturnType<typeof numberFieldValue>]>([
    ['', { clearable: true, count: false }, { value: null }],
    ['', { clearable: false, count: true }, { problem: 'range' }],
    ['0', { clearable: false, count: true }, { problem: 'zeroCount' }],
    ['0', { clearable: true, count: false }, { problem: 'range' }],
    ['65536', { clearable: true, count: false }, { problem: 'range' }],
    ['65535', { clearable: true, count: false }, { value: 65535 }],
    ['443', { clearable: true, count: false }, { value: 443 }],
  ])('left with %j (%o) gives %o', (text, rules, read) => {
    expect(numberFieldValue(text, 1, 65535, rules)).toEqual(read);
  });

  it('clears an emptied port so a check uses the SSH port, and keeps a count out of range as typed', () => {
    setDiagForm({ tab: 'tcp', tcpPort: '2200' });
    render(<DiagnosticsPage />);
    const port = screen.getByLabelText('Port');
    fireEvent.change(port, { target: { value: '' } });
    fireEvent.blur(port);
    expect(diagStore.get().form.tcpPort).toBe('');
    const attempts = screen.getByLabelText('Attempts') as HTMLInputElement;
    fireEvent.change(attempts, { target: { value: '99999x' } });
    expect(attempts.value).toBe('99999');
    fireEvent.keyDown(attempts, { key: 'Enter' });
    expect(diagStore.get().form.tcpCount).toBe(4);
    expect(attempts.value).toBe('99999');
    expect(screen.getByText('Attempts: from 1 to 10,000.')).toBeTruthy();
    fireEvent.change(attempts, { target: { value: '12' } });
    fireEvent.keyDown(attempts, { key: 'Enter' });
    expect(diagStore.get().form.tcpCount).toBe(12);
    expect(screen.queryByText(/^Attempts: /)).toBeNull();
  });
});

describe('page', () => {
  it('moves between tabs with the arrow keys, Home and End, wrapping around', () => {
    render(<DiagnosticsPage />);
    const tabs = screen.getByRole('tablist', { name: 'Check type' });
    const steps: [string, string][] = [
      ['ArrowLeft', 'DNS'],
      ['ArrowRight', 'Ping'],
      ['End', 'DNS'],
      ['Home', 'Ping'],
      ['ArrowRight', 'Traceroute'],
    ];
    for (const [key, name] of steps) {
      fireEvent.keyDown(tabs, { key });
      const selected = within(tabs).getByRole('tab', { selected: true });
      expect([key, selected.textContent]).toEqual([key, name]);
      expect(document.activeElement).toBe(selected);
    }
    expect(diagStore.get().form.tab).toBe('traceroute');
  });

  it('shows a target problem only after the first submit and starts nothing', () => {
    render(<DiagnosticsPage />);
    fireEvent.change(screen.getByLabelText('Target'), { target: { value: 'web!' } });
    expect(screen.queryByText('Only Latin letters, digits and . : _ [ ] - are allowed.')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Start' }));
    expect(screen.getByText('Only Latin letters, digits and . : _ [ ] - are allowed.')).toBeTruthy();
    expect(bridge.calls.filter((call) => call.command === 'diag_ping')).toEqual([]);
  });

  it('turns Stop into a disabled Start with the limit line when the target changes at four runs', () => {
    setDiagForm({ target: 'web', pingContinuous: true });
    for (const target of ['a', 'b', 'c', 'web']) act(() => void startRun('ping', { target }));
    render(<DiagnosticsPage />);
    const form = within(screen.getByRole('form', { name: 'Check settings' }));
    expect(form.getByRole('button', { name: 'Stop' })).toBeTruthy();
    expect(screen.queryByText('4 checks are already running — stop one to start another.')).toBeNull();
    fireEvent.change(screen.getByLabelText('Target'), { target: { value: 'web2' } });
    expect((form.getByRole('button', { name: 'Start' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('4 checks are already running — stop one to start another.')).toBeTruthy();
  });

  it('picks a host with the arrow keys and Enter, and submits with Enter when nothing is highlighted', () => {
    resetPageState({
      hosts: { configPath: '', hosts: [host('alpha'), host('beta', { proxyJump: 'gw' })], warnings: [] } as never,
    });
    render(<DiagnosticsPage />);
    const field = screen.getByLabelText('Target');
    fireEvent.focus(field);
    const list = screen.getByRole('listbox', { name: 'Hosts from ~/.ssh/config' });
    expect(within(list).getByText('ProxyJump')).toBeTruthy();
    fireEvent.keyDown(field, { key: 'ArrowUp' });
    fireEvent.keyDown(field, { key: 'ArrowDown' });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(diagStore.get().form.target).toBe('alpha');
    expect(screen.queryByRole('listbox')).toBeNull();
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(bridge.calls.filter((call) => call.command === 'diag_ping').map((call) => call.args.target)).toEqual([
      'alpha',
    ]);
  });

  it('stops a watch from the list and shows the state', async () => {
    act(() => void startRun('tcp', { target: '::1', notify: { onUp: true, onDown: false, stopOnUp: true } }));
    render(<DiagnosticsPage />);
    await act(async () => {});
    const stop = screen.getByRole('button', { name: 'Stop the check of [::1]:22' });
    fireEvent.click(stop);
    expect(bridge.calls.at(-1)).toEqual({ command: 'diag_cancel', args: { runId: 2 } });
    expect(screen.getByText('waiting for an answer')).toBeTruthy();
  });
});

describe('hosts page entries', () => {
  const menu = (alias: string) =>
    render(
      <DropdownMenu.Root open>
        <DropdownMenu.Trigger>more</DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content>
            <DiagMenuItems alias={alias} M={DropdownMenu} />
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>,
    );

  it('waits for a host, then offers to stop that wait, and badges the host while it runs', async () => {
    const { unmount } = menu('box');
    fireEvent.click(screen.getByRole('menuitem', { name: 'Wait until available' }));
    await act(async () => {});
    expect(bridge.calls.find((call) => call.command === 'diag_ping')?.args).toMatchObject({
      target: 'box',
      count: 0,
      intervalMs: 1000,
      notify: { onUp: true, onDown: false, stopOnUp: true },
    });
    unmount();
    render(
      <>
        <WatchBadge alias="box" compact />
        <WatchBadge alias="box" />
        <WatchBadge alias="other" />
      </>,
    );
    expect(screen.getByRole('img', { name: 'Check running: State not known yet' })).toBeTruthy();
    expect(screen.getByText('State not known yet')).toBeTruthy();
    cleanup();
    menu('box');
    fireEvent.click(screen.getByRole('menuitem', { name: 'Stop waiting' }));
    expect(bridge.calls.at(-1)).toEqual({ command: 'diag_cancel', args: { runId: 1 } });
  });

  it('opens the ping tab on the alias and starts from "Diagnostics…"', () => {
    setDiagForm({ tab: 'dns', notifyUp: true });
    menu('box');
    fireEvent.click(screen.getByRole('menuitem', { name: 'Diagnostics…' }));
    expect(diagStore.get()).toMatchObject({ openSeq: 1, form: { tab: 'ping', target: 'box', notifyUp: false } });
    expect(pageState().view).toBe('connections');
    expect(bridge.calls.find((call) => call.command === 'diag_ping')?.args).toMatchObject({ target: 'box', count: 10 });
  });
});

describe('connections view', () => {
  it('counts active checks on its entry and shows the page when asked to open it', async () => {
    render(
      <Tooltip.Provider>
        <ConnectionsView />
      </Tooltip.Provider>,
    );
    const nav = screen.getByRole('navigation');
    act(() => void startRun('ping', { target: 'box', count: 0 }));
    expect(within(nav).getByTitle('1 active check').textContent).toContain('1');
    expect(connectionsStore.get().page).toBe('hosts');
    act(() => openDiagnostics({ target: 'web', tab: 'dns' }));
    expect(connectionsStore.get().page).toBe('diagnostics');
    // The page's code loads with its first showing. (A text query: a role query works out every
    // element's role and name on each try, which alone can outlast the wait on a busy machine.)
    expect(await screen.findByText('Diagnostics', { selector: 'h2' })).toBeTruthy();
  });
});
