// The remote side of one terminal tab: opening the remote terminal on a session, its output into
// the emulator, keystrokes and size changes back, and closing it. One link per (tab, session)
// pairing; the tab view makes a new one whenever its key or session id changes.
import { sshApi } from '../lib/api';
import { sshErrorPhrase, type Phrase } from '../lib/errors';
import type { TerminalOutput } from '../lib/types';
import { registerTerminalInput } from './tabs';

export type TabState =
  { kind: 'opening' } | { kind: 'open' } | { kind: 'closed'; code: number | null } | { kind: 'error'; phrase: Phrase };

export interface LinkedEmulator {
  readonly cols: number;
  readonly rows: number;
  // `done` runs once the emulator has taken the bytes (parsed, not only queued).
  write(data: Uint8Array, done: () => void): void;
}

export interface RemoteLink {
  // Keystrokes and pastes; dropped until the remote terminal is open.
  input(text: string): void;
  resize(cols: number, rows: number): void;
  // The tab view moved on: no more output, and the remote terminal is closed (at once when the
  // open answers later).
  stop(): void;
}

const ignore = () => {};

export function openRemote(
  key: string,
  sessionId: number,
  emulator: LinkedEmulator,
  onState: (state: TabState) => void,
): RemoteLink {
  let id: number | null = null;
  let stopped = false;
  onState({ kind: 'opening' });
  // Output is acknowledged from the emulator's write callback, so the host sends no more than
  // the emulator keeps up with. On stop, what the emulator has not parsed yet and everything
  // after is acknowledged at once: the host would otherwise keep the channel's end waiting.
  const unparsed = new Set<() => void>();
  const onOutput = (message: TerminalOutput, taken: () => void) => {
    if (stopped) {
      taken();
      return;
    }
    if (ArrayBuffer.isView(message)) {
      const parsed = () => {
        if (unparsed.delete(parsed)) taken();
      };
      unparsed.add(parsed);
      emulator.write(message, parsed);
    } else if (message?.type === 'exit') onState({ kind: 'closed', code: message.code ?? null });
  };
  sshApi.terminalOpen(sessionId, emulator.cols, emulator.rows, onOutput).then(
    (opened) => {
      if (stopped) {
        sshApi.terminalClose(opened).catch(ignore);
        return;
      }
      id = opened;
      onState({ kind: 'open' });
      registerTerminalInput(key, (text) => void sshApi.terminalWrite(opened, text).catch(ignore));
    },
    (rejection: unknown) => {
      if (!stopped) onState({ kind: 'error', phrase: sshErrorPhrase(rejection).phrase });
    },
  );
  return {
    input(text) {
      if (id !== null && !stopped) sshApi.terminalWrite(id, text).catch(ignore);
    },
    resize(cols, rows) {
      if (id !== null && !stopped) sshApi.terminalResize(id, cols, rows).catch(ignore);
    },
    stop() {
      if (stopped) return;
      stopped = true;
      unparsed.forEach((parsed) => parsed());
      if (id !== null) sshApi.terminalClose(id).catch(ignore);
    },
  };
}

export interface FitScheduler {
  // Fits on the next animation frame, replacing a fit already waiting.
  schedule(): void;
  now(): void;
  dispose(): void;
}

// A hidden container measures 0 × 0; fitting it would shrink the remote terminal to 2 × 1.
export function createFitScheduler(container: HTMLElement, fit: () => void): FitScheduler {
  let frame: number | null = null;
  const fitIfSized = () => {
    if (container.clientWidth > 0 && container.clientHeight > 0) fit();
  };
  const cancel = () => {
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
  };
  return {
    schedule() {
      cancel();
      frame = requestAnimationFrame(() => {
        frame = null;
        fitIfSized();
      });
    },
    now: fitIfSized,
    dispose: cancel,
  };
}
