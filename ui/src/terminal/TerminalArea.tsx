// The terminal view: one mounted panel per tab, each with its emulator bound to one remote
// terminal. Hidden panels keep their emulators, remote terminals and output.
import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { ContextMenu } from 'radix-ui';
import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent } from 'react';

import { Overlay } from '../components/Overlay';
import { translate, useT, type Translator } from '../i18n/lookup';
import { sshErrorPhrase } from '../lib/errors';
import { hostMetaOf } from '../hosts/helpers';
import { useHostsMeta } from '../hosts/meta';
import { pushNotice } from '../lib/notices';
import { reconnectTerminal, type TerminalTab } from './tabs';
import { useNavigation } from '../lib/navigation';
import { useTerminals } from './tabs';
import { emulatorOptions, fontStack, resolveTheme } from '../themes/options';
import { createFitScheduler, openRemote, type FitScheduler, type RemoteLink, type TabState } from './remote';
import { useTerminalSettings } from './settings';
import { LookMenuItems, SidePanel } from './Appearance';
import { StatusBar } from './StatusBar';

function endText(state: TabState, t: Translator): string | null {
  if (state.kind === 'error') return t(state.phrase.key, state.phrase.values);
  if (state.kind !== 'closed') return null;
  return state.code === null ? t('terminal.ended') : t('terminal.endedCode', { code: state.code });
}

// The emulator takes the focus a frame after its tab shows or its menu closes. A menu, popover or
// dialog the user opened in between keeps it: taken from under it, the menu closed at once (on a
// busy machine the frame comes late enough for a click on "New terminal" to land before it).
function focusUnlessInLayer(terminal: { focus(): void } | null) {
  const holder = document.activeElement;
  if (holder?.closest('[role=menu], [role=dialog], [role=alertdialog], [data-radix-popper-content-wrapper]')) return;
  terminal?.focus();
}

function TerminalPanel({ tab, shown, active }: { tab: TerminalTab; shown: boolean; active: boolean }) {
  const t = useT();
  const container = useRef<HTMLDivElement>(null);
  const emulator = useRef<Terminal | null>(null);
  const scheduler = useRef<FitScheduler | null>(null);
  const link = useRef<RemoteLink | null>(null);
  const [state, setState] = useState<TabState>({ kind: 'opening' });
  // Raised by a Reconnect that got the same session back: the remote shell ended while the
  // session stayed open, so a fresh remote terminal opens in the same emulator.
  const [reopen, setReopen] = useState(0);
  const [reconnecting, setReconnecting] = useState(false);
  const [selection, setSelection] = useState('');
  const hostTheme = useHostsMeta((meta) => hostMetaOf(meta.doc, tab.alias).terminalTheme);
  const settings = useTerminalSettings((store) => store.settings);
  const theme = resolveTheme(hostTheme, settings.theme);

  useLayoutEffect(() => {
    const element = container.current!;
    const terminal = new Terminal({ ...emulatorOptions(hostTheme, settings), allowProposedApi: false });
    const fit = new FitAddon();
    terminal.loadAddon(fit);
    terminal.open(element);
    emulator.current = terminal;
    const fits = createFitScheduler(element, () => fit.fit());
    scheduler.current = fits;
    const observer = new ResizeObserver(() => fits.schedule());
    observer.observe(element);
    const data = terminal.onData((text) => link.current?.input(text));
    const resize = terminal.onResize(({ cols, rows }) => link.current?.resize(cols, rows));
    return () => {
      observer.disconnect();
      fits.dispose();
      data.dispose();
      resize.dispose();
      terminal.dispose();
      emulator.current = null;
      scheduler.current = null;
    };
    // The emulator is made once per tab view; option changes are applied below.
  }, []);

  // After an option change the emulator measures its cells again once the font has loaded at the
  // new size, by switching the family away and back; a newer change makes the older one stop.
  useEffect(() => {
    const terminal = emulator.current;
    if (!terminal) return;
    const options = emulatorOptions(hostTheme, settings);
    terminal.options = options;
    scheduler.current?.schedule();
    let current = true;
    const family = fontStack(settings.fontFamily);
    document.fonts
      ?.load(`${settings.fontSize}px ${family}`)
      .then(() => {
        if (!current || !emulator.current) return;
        emulator.current.options.fontFamily = 'monospace';
        emulator.current.options.fontFamily = family;
        scheduler.current?.schedule();
      })
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [hostTheme, settings]);

  useEffect(() => {
    const terminal = emulator.current!;
    scheduler.current?.now();
    const opened = openRemote(tab.key, tab.sessionId, terminal, setState);
    link.current = opened;
    return () => {
      opened.stop();
      if (link.current === opened) link.current = null;
    };
  }, [tab.key, tab.sessionId, reopen]);

  useEffect(() => {
    if (!active) return;
    const frame = requestAnimationFrame(() => {
      scheduler.current?.now();
      focusUnlessInLayer(emulator.current);
    });
    return () => cancelAnimationFrame(frame);
  }, [active]);

  const reconnect = async () => {
    setReconnecting(true);
    emulator.current?.write('\r\n');
    try {
      const sessionId = await reconnectTerminal(tab.key);
      if (sessionId === tab.sessionId) setReopen((count) => count + 1);
    } catch (rejection) {
      setState({ kind: 'error', phrase: sshErrorPhrase(rejection).phrase });
    } finally {
      setReconnecting(false);
    }
  };

  // With mouse reporting on, a right click belongs to the remote application unless Shift is held.
  const onContextMenu = (event: MouseEvent) => {
    const terminal = emulator.current;
    if (terminal && terminal.modes.mouseTrackingMode !== 'none' && !event.shiftKey) {
      event.preventDefault();
      return;
    }
    setSelection(terminal?.getSelection() ?? '');
  };

  const copy = () => {
    navigator.clipboard
      .writeText(selection)
      .catch(() => pushNotice({ tone: 'error', text: translate('terminal.menu.copyFailed') }));
  };
  const paste = () => {
    navigator.clipboard.readText().then(
      (text) => {
        if (text) emulator.current?.paste(text);
      },
      () => pushNotice({ tone: 'error', text: translate('terminal.menu.pasteFailed') }),
    );
  };

  const ended = endText(state, t);
  const focusEmulator = () => requestAnimationFrame(() => focusUnlessInLayer(emulator.current));
  return (
    <div className="terminal-panel" hidden={!shown} data-tab-key={tab.key}>
      <div className="terminal-main">
        <ContextMenu.Root
          onOpenChange={(open) => {
            if (!open) focusEmulator();
          }}
        >
          <ContextMenu.Trigger asChild>
            <div className="terminal-screen" style={{ background: theme.background }} onContextMenu={onContextMenu}>
              <div className="terminal-host" ref={container} />
            </div>
          </ContextMenu.Trigger>
          <ContextMenu.Portal>
            <ContextMenu.Content className="menu">
              <Overlay />
              <ContextMenu.Item className="menu-item" disabled={selection === ''} onSelect={copy}>
                {t('terminal.menu.copy')}
              </ContextMenu.Item>
              <ContextMenu.Item className="menu-item" onSelect={paste}>
                {t('terminal.menu.paste')}
              </ContextMenu.Item>
              <LookMenuItems tabKey={tab.key} withSeparator />
            </ContextMenu.Content>
          </ContextMenu.Portal>
        </ContextMenu.Root>
        {ended !== null && (
          <div className="terminal-end" role="status">
            <span>{ended}</span>
            <button
              type="button"
              className="button small secondary"
              disabled={reconnecting}
              onClick={() => void reconnect()}
            >
              {t('terminal.reconnect')}
            </button>
          </div>
        )}
        {settings.statusBar && (
          <StatusBar tab={tab} state={state} active={active} metricsOn={settings.statusMetrics} theme={theme} />
        )}
      </div>
      {shown && <SidePanel alias={tab.alias} onClose={focusEmulator} />}
    </div>
  );
}

export function TerminalArea() {
  const view = useNavigation((state) => state.view);
  const terminals = useTerminals((state) => state.terminals);
  const activeTerminal = useTerminals((state) => state.activeTerminal);
  return (
    <div className="view-layer terminal-layer" data-shown={view === 'terminal' || undefined}>
      {terminals.map((tab) => (
        <TerminalPanel
          key={tab.key}
          tab={tab}
          shown={tab.key === activeTerminal}
          active={view === 'terminal' && tab.key === activeTerminal}
        />
      ))}
    </div>
  );
}
