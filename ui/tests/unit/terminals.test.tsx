// Terminal tabs: the store's operations, the input registry, the tab strip, and the tab view
// driving a stand-in emulator (sizes, input, the end bar, stale opens, reconnect).
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Tooltip } from 'radix-ui';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { setPreference as setLanguage } from '../../src/i18n/locale';
import { EMPTY_META } from '../../src/hosts/helpers';
import { hostsMetaStore } from '../../src/hosts/meta';
import { currentNotices, dismissNotice } from '../../src/lib/notices';
import {
  activateTerminal,
  closeTerminal,
  openTerminal,
  registerTerminalInput,
  sendToTerminal,
  terminalLabels,
  waitForTerminalInput,
  type TerminalTab,
} from '../../src/terminal/tabs';
import { pageState, shownLog, setPageState, resetPageState } from './pageState';
import { TitleBar } from '../../src/shell/TitleBar';
import { DEFAULT_TERMINAL_SETTINGS, emulatorOptions, fontStack } from '../../src/themes/options';
import { initialTerminalSettings, terminalSettingsStore } from '../../src/terminal/settings';
import { TerminalArea } from '../../src/terminal/TerminalArea';
import { installHost, removeBridges, type FakeBridge, type FakeChannel } from './fakeBridge';

// ---- A stand-in emulator: the fit add-on sizes it from its container, 10 × 20 px per cell ----

const { FakeTerminal, emulators } = vi.hoisted(() => {
  const emulators: FakeTerminal[] = [];

  class FakeTerminal {
    cols = 80;
    rows = 24;
    written: (string | Uint8Array)[] = [];
    pasted: string[] = [];
    element: HTMLElement | null = null;
    modes = { mouseTrackingMode: 'none' };
    options: unknown;
    private dataListeners: ((text: string) => void)[] = [];
    private resizeListeners: ((size: { cols: number; rows: number }) => void)[] = [];
    constructor(options: unknown) {
      this.options = options;
      emulators.push(this);
    }
    loadAddon(addon: { activate(terminal: FakeTerminal): void }) {
      addon.activate(this);
    }
    open(element: HTMLElement) {
      this.element = element;
    }
    onData(listener: (text: string) => void) {
      this.dataListeners.push(listener);
      return { dispose: () => (this.dataListeners = this.dataListeners.filter((entry) => entry !== listener)) };
    }
    onResize(listener: (size: { cols: number; rows: number }) => void) {
      this.resizeListeners.push(listener);
      return { dispose: () => (this.resizeListeners = this.resizeListeners.filter((entry) => entry !== listener)) };
    }
    resize(cols: number, rows: number) {
      if (cols === this.cols && rows === this.rows) return;
      this.cols = cols;
      this.rows = rows;
      this.resizeListeners.forEach((listener) => listener({ cols, rows }));
    }
    type(text: string) {
      this.dataListeners.forEach((listener) => listener(text));
    }
    private parsing: (() => void)[] = [];
    write(data: string | Uint8Array, parsed?: () => void) {
      this.written.push(data);
      if (parsed) this.parsing.push(parsed);
    }
    // The emulator's parser catches up: the write callbacks run.
    parse() {
      this.parsing.splice(0).forEach((parsed) => parsed());
    }
    paste(text: string) {
      this.pasted.push(text);
    }
    getSelection() {
      return '';
    }
    focused = 0;
    focus() {
      this.focused++;
    }
    dispose() {}
  }
  return { FakeTerminal, emulators };
});
type FakeTerminal = InstanceType<typeof FakeTerminal>;

vi.mock('@xterm/xterm', () => ({ Terminal: FakeTerminal }));
vi.mock('@xterm/addon-fit', () => ({
  FitAddon: class {
    terminal: FakeTerminal | null = null;
    activate(terminal: FakeTerminal) {
      this.terminal = terminal;
    }
    fit() {
      const element = this.terminal!.element!;
      this.terminal!.resize(
        Math.max(2, Math.floor(element.clientWidth / 10)),
        Math.max(1, Math.floor(element.clientHeight / 20)),
      );
    }
    dispose() {}
  },
}));

// Container sizes: a panel that is hidden measures 0 × 0, as in a real page.
let screenSize = { width: 800, height: 480 };
const observers: (() => void)[] = [];
let frames: FrameRequestCallback[] = [];

function runFrames() {
  const due = frames;
  frames = [];
  act(() => due.forEach((frame) => frame(0)));
}

function resizeWindow(width: number, height: number) {
  screenSize = { width, height };
  act(() => observers.forEach((observe) => observe()));
}

beforeEach(() => {
  act(() => setLanguage('en'));
  resetPageState();
  emulators.length = 0;
  observers.length = 0;
  frames = [];
  screenSize = { width: 800, height: 480 };
  const measured = (size: 'width' | 'height') =>
    function (this: HTMLElement) {
      return this.classList.contains('terminal-host') && !this.closest('[hidden]') ? screenSize[size] : 0;
    };
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(measured('width'));
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(measured('height'));
  vi.stubGlobal(
    'ResizeObserver',
    class {
      constructor(private callback: () => void) {}
      observe() {
        observers.push(this.callback);
      }
      disconnect() {}
    },
  );
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
  vi.stubGlobal('cancelAnimationFrame', (id: number) => {
    frames[id - 1] = () => {};
  });
});
afterEach(() => {
  cleanup();
  removeBridges();
  vi.unstubAllGlobals();
  vi.useRealTimers();
  for (const notice of currentNotices()) dismissNotice(notice.id);
});

function withTabs(tabs: TerminalTab[], active: string | null, view: 'terminal' | 'connections' = 'terminal') {
  setPageState({ terminals: tabs, activeTerminal: active, view });
}

const tab = (key: string, alias: string, sessionId = 0): TerminalTab => ({ key, alias, sessionId });

describe('terminal tabs in the store', () => {
  it('numbers the tabs of one alias and renumbers them after a close', () => {
    const tabs = [tab('1', 'web'), tab('2', 'db'), tab('3', 'web')];
    expect([...terminalLabels(tabs).values()]).toEqual(['web (1)', 'db', 'web (2)']);
    expect([...terminalLabels(tabs.slice(1)).values()]).toEqual(['db', 'web']);
  });

  it('activates the tab that moves into the closed one, and leaves the terminal view with the last', () => {
    withTabs([tab('a', 'x'), tab('b', 'x'), tab('c', 'x')], 'b');
    closeTerminal('b');
    expect(pageState()).toMatchObject({ activeTerminal: 'c', view: 'terminal' });
    closeTerminal('c');
    expect(pageState().activeTerminal).toBe('a');
    activateTerminal('missing');
    expect(pageState().activeTerminal).toBe('a');
    closeTerminal('a');
    expect(pageState()).toMatchObject({ terminals: [], activeTerminal: null, view: 'connections' });
    expect(shownLog().map((entry) => entry.message)).toEqual(['Terminal closed', 'Terminal closed', 'Terminal closed']);
  });

  it('adds no tab when the connect fails, and opens one on session 0', async () => {
    const bridge = installHost().answer('ssh_connect', () => {
      throw { kind: 'connect', message: 'refused' };
    });
    await expect(openTerminal('web')).rejects.toMatchObject({ kind: 'connect' });
    expect(pageState().terminals).toEqual([]);
    bridge.answer('ssh_connect', () => ({ sessionId: 0, created: true }));
    const key = await openTerminal('web');
    expect(key).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(pageState()).toMatchObject({
      terminals: [{ key, alias: 'web', sessionId: 0 }],
      activeTerminal: key,
      view: 'terminal',
    });
  });

  it('waits up to 15 s for a tab to take input, and forgets the sender when the tab closes', async () => {
    vi.useFakeTimers();
    withTabs([tab('k', 'web')], 'k');
    const late = waitForTerminalInput('k');
    await vi.advanceTimersByTimeAsync(14000);
    const sent: string[] = [];
    registerTerminalInput('k', (text) => sent.push(text));
    expect(await late).toBe(true);
    expect(sendToTerminal('k', 'uptime\r')).toBe(true);
    expect(sent).toEqual(['uptime\r']);
    closeTerminal('k');
    expect(sendToTerminal('k', 'x')).toBe(false);
    const never = waitForTerminalInput('k');
    await vi.advanceTimersByTimeAsync(15000);
    expect(await never).toBe(false);
  });
});

describe('emulator options', () => {
  it('puts the chosen family first, stripped of what could end the list, and falls back to the built-in theme', () => {
    const stack = '"JetBrains Mono Variable", ui-monospace, "Cascadia Mono", Consolas, Menlo, monospace';
    expect(fontStack(' JetBrains Mono ')).toBe(stack);
    expect(fontStack('')).toBe(stack);
    expect(fontStack('Fira "Code";}')).toBe(`"Fira Code", ${stack}`);
    const options = emulatorOptions('from-a-newer-version', { ...DEFAULT_TERMINAL_SETTINGS, theme: 'unknown' });
    expect(options).toMatchObject({
      fontSize: 13,
      lineHeight: 1.2,
      cursorStyle: 'block',
      cursorBlink: true,
      scrollback: 10000,
    });
    expect(options.theme).toMatchObject({
      background: '#0f1424',
      cursorAccent: '#0f1424',
      selectionInactiveBackground: '#2a3552',
      brightWhite: '#f8fafc',
    });
  });
});

describe('tab strip', () => {
  const renderBar = () =>
    render(
      <Tooltip.Provider>
        <TitleBar customChrome={false} />
      </Tooltip.Provider>,
    );

  it('shows the separator only with terminal tabs, and Right on the last tab goes to Connections', () => {
    renderBar();
    expect(document.querySelector('.tab-separator')).toBeNull();
    act(() => withTabs([tab('a', 'web'), tab('b', 'web')], 'b'));
    expect(document.querySelector('.tab-separator')).not.toBeNull();
    const tabs = screen.getAllByRole('tab');
    expect(
      tabs.map((element) => [element.textContent, element.getAttribute('aria-selected'), element.tabIndex]),
    ).toEqual([
      ['Connections', 'false', -1],
      ['SFTP', 'false', -1],
      ['web (1)', 'false', -1],
      ['web (2)', 'true', 0],
    ]);
    fireEvent.keyDown(tabs[3], { key: 'ArrowRight' });
    expect(pageState().view).toBe('connections');
    expect(document.activeElement).toBe(tabs[0]);
    fireEvent.keyDown(tabs[0], { key: 'End' });
    expect(pageState()).toMatchObject({ view: 'terminal', activeTerminal: 'b' });
    fireEvent.keyDown(tabs[3], { key: 'ArrowLeft' });
    expect(pageState().activeTerminal).toBe('a');
  });

  it('closes a tab by its button or a middle click, and scrolls sideways on a plain wheel turn', () => {
    withTabs([tab('a', 'web'), tab('b', 'db')], 'a');
    renderBar();
    fireEvent.click(screen.getByRole('button', { name: 'Close terminal db' }));
    expect(pageState().terminals.map((entry) => entry.key)).toEqual(['a']);
    const strip = document.querySelector('.terminal-strip') as HTMLElement;
    fireEvent.wheel(strip, { deltaY: 40 });
    expect(strip.scrollLeft).toBe(40);
    fireEvent.wheel(strip, { deltaX: 10, deltaY: 40 });
    expect(strip.scrollLeft).toBe(40);
    fireEvent(document.querySelector('.terminal-tab')!, new MouseEvent('auxclick', { bubbles: true, button: 1 }));
    expect(pageState()).toMatchObject({ terminals: [], view: 'connections' });
  });
});

describe('terminal view', () => {
  interface Opened {
    args: Record<string, unknown>;
    channel: FakeChannel;
    resolve: (id: number) => void;
    reject: (error: unknown) => void;
  }

  function terminalBridge(): { bridge: FakeBridge; opens: Opened[] } {
    const opens: Opened[] = [];
    const bridge = installHost().answer(
      'ssh_terminal_open',
      (args) =>
        new Promise((resolve, reject) => opens.push({ args, channel: args.onOutput as FakeChannel, resolve, reject })),
    );
    return { bridge, opens };
  }

  const sent = (bridge: FakeBridge, command: string) =>
    bridge.calls.filter((call) => call.command === command).map((call) => call.args);

  const renderArea = () =>
    render(
      <Tooltip.Provider>
        <TerminalArea />
      </Tooltip.Provider>,
    );

  it('drops input before the open answers, then writes, resizes on real changes and shows the exit', async () => {
    const { bridge, opens } = terminalBridge();
    withTabs([tab('k', 'web', 0)], 'k');
    renderArea();
    expect(opens[0].args).toMatchObject({ sessionId: 0, cols: 80, rows: 24 });
    emulators[0].type('early');
    await act(async () => opens[0].resolve(0));
    emulators[0].type('ls\r');
    expect(sent(bridge, 'ssh_terminal_write')).toEqual([{ id: 0, data: 'ls\r' }]);
    resizeWindow(600, 400);
    resizeWindow(610, 400);
    runFrames();
    resizeWindow(615, 405);
    runFrames();
    expect(sent(bridge, 'ssh_terminal_resize')).toEqual([{ id: 0, cols: 61, rows: 20 }]);
    act(() => opens[0].channel.onmessage(new TextEncoder().encode('hi\r\n')));
    expect(emulators[0].written.at(-1)).toEqual(new TextEncoder().encode('hi\r\n'));
    act(() => opens[0].channel.onmessage({ type: 'exit', code: 3 }));
    expect(screen.getByRole('status').textContent).toContain('Session ended (code 3)');
    expect(document.querySelector('[data-status]')?.textContent).toBe('Session ended');
  });

  it('acknowledges output from the write callback, and on close what is unparsed or comes later, once', async () => {
    const { opens } = terminalBridge();
    withTabs([tab('k', 'web', 0)], 'k');
    renderArea();
    await act(async () => opens[0].resolve(0));
    const channel = opens[0].channel;
    act(() => {
      channel.onmessage(new Uint8Array(5));
      channel.onmessage(new Uint8Array(7));
    });
    expect(channel.acknowledged).toEqual([]);
    emulators[0].parse();
    expect(channel.acknowledged).toEqual([5, 7]);
    act(() => {
      channel.onmessage(new Uint8Array(4));
      channel.onmessage({ type: 'exit', code: 0 });
    });
    act(() => closeTerminal('k'));
    expect(channel.acknowledged).toEqual([5, 7, 4]);
    channel.onmessage(new Uint8Array(3));
    emulators[0].parse();
    expect(channel.acknowledged).toEqual([5, 7, 4, 3]);
  });

  // A menu or dialog opened after the tab showed but before the emulator's frame keeps the focus:
  // taken from under it, the menu closed at once.
  it.each([
    ['nothing', null, 1],
    ['a menu', 'menu', 0],
    ['a popover', 'popper', 0],
    ['a dialog', 'dialog', 0],
  ] as const)('takes the focus a frame after its tab shows when %s holds it', async (_, layer, focused) => {
    const { opens } = terminalBridge();
    withTabs([tab('a', 'web')], 'a');
    renderArea();
    await act(async () => opens[0].resolve(0));
    const holder = document.createElement('div');
    if (layer === 'popper') holder.setAttribute('data-radix-popper-content-wrapper', '');
    else if (layer !== null) holder.setAttribute('role', layer);
    const item = holder.appendChild(document.createElement('button'));
    document.body.append(holder);
    if (layer !== null) item.focus();
    runFrames();
    expect(emulators[0].focused).toBe(focused);
    expect(document.activeElement).toBe(layer === null ? document.body : item);
    holder.remove();
  });

  it('sends no resize for a hidden tab', async () => {
    const { bridge, opens } = terminalBridge();
    withTabs([tab('a', 'web'), tab('b', 'web')], 'a');
    renderArea();
    await act(async () => opens.forEach((open, index) => open.resolve(index)));
    resizeWindow(300, 200);
    runFrames();
    expect(sent(bridge, 'ssh_terminal_resize')).toEqual([{ id: 0, cols: 30, rows: 10 }]);
    expect(emulators[1]).toMatchObject({ cols: 80, rows: 24 });
  });

  it('applies the settings store and the host theme to the live emulator, and hides the status bar with its setting', async () => {
    const { opens } = terminalBridge();
    terminalSettingsStore.set(initialTerminalSettings());
    hostsMetaStore.set({ doc: null, error: null });
    withTabs([tab('k', 'web', 0)], 'k');
    renderArea();
    await act(async () => opens[0].resolve(0));
    const emulator = emulators[0];
    expect(emulator.options).toMatchObject({ fontSize: 13, theme: { background: '#0f1424' } });
    act(() =>
      terminalSettingsStore.set((state) => ({
        ...state,
        settings: { ...state.settings, fontSize: 16, theme: 'from-a-newer-version' },
      })),
    );
    expect(emulator.options).toMatchObject({ fontSize: 16, theme: { background: '#0f1424' } });
    act(() =>
      hostsMetaStore.set({
        doc: { hosts: { web: { ...EMPTY_META, terminalTheme: 'nord' } }, groups: [], updatedAt: 1 },
        error: null,
      }),
    );
    expect(emulator.options).toMatchObject({ fontSize: 16, theme: { background: '#2e3440' } });
    expect(emulators).toHaveLength(1);
    expect(screen.getByRole('group', { name: 'Terminal status bar' })).toBeTruthy();
    act(() => terminalSettingsStore.set((state) => ({ ...state, settings: { ...state.settings, statusBar: false } })));
    expect(screen.queryByRole('group', { name: 'Terminal status bar' })).toBeNull();
  });

  it('closes a remote terminal whose open answers after the tab was closed', async () => {
    const { bridge, opens } = terminalBridge();
    withTabs([tab('k', 'web')], 'k');
    renderArea();
    act(() => closeTerminal('k'));
    await act(async () => opens[0].resolve(0));
    expect(sent(bridge, 'ssh_terminal_close')).toEqual([{ id: 0 }]);
    expect(sendToTerminal('k', 'x')).toBe(false);
  });

  it('shows a failed open and, on Reconnect with the same session, opens a fresh terminal in the same emulator', async () => {
    const { bridge, opens } = terminalBridge();
    bridge.answer('ssh_connect', () => ({ sessionId: 4, created: false }));
    withTabs([tab('k', 'web', 4)], 'k');
    renderArea();
    await act(async () => opens[0].reject({ kind: 'notConnected', message: 'closed' }));
    expect(screen.getByRole('status').textContent).toContain('The SSH session is closed. Connect again.');
    fireEvent.click(screen.getByRole('button', { name: 'Reconnect' }));
    await act(async () => {});
    expect(emulators).toHaveLength(1);
    expect(emulators[0].written).toContain('\r\n');
    expect(opens).toHaveLength(2);
    expect(opens[1].args).toMatchObject({ sessionId: 4 });
    await act(async () => opens[1].resolve(1));
    expect(screen.queryByRole('button', { name: 'Reconnect' })).toBeNull();
  });
});
