// The terminal tabs, the one shown, and a sender per tab that writes text to the tab's remote
// terminal. Held for the life of the page and never persisted.
import { appendLog } from '../lib/log';
import { navigationStore, setViewEmpty } from '../lib/navigation';
import { randomKey } from '../lib/randomKey';
import { createStore, useStore } from '../lib/store';
import { connectHost } from '../sessions/store';

export interface TerminalTab {
  key: string;
  alias: string;
  // The session the remote terminal is opened on; replaced on reconnect.
  sessionId: number;
}

export interface TerminalsState {
  terminals: readonly TerminalTab[];
  activeTerminal: string | null;
}

export function initialTerminals(): TerminalsState {
  return { terminals: [], activeTerminal: null };
}

export const terminalStore = createStore<TerminalsState>(initialTerminals());

// There is no terminal view without a terminal tab.
terminalStore.subscribe(() => setViewEmpty('terminal', terminalStore.get().terminals.length === 0));

function showTerminalView(): void {
  navigationStore.set((state) => ({ ...state, view: 'terminal' }));
}

// Connects, then adds the tab and shows it; a failed connect adds no tab. Answers the key.
export async function openTerminal(alias: string): Promise<string> {
  const sessionId = await connectHost(alias);
  const key = randomKey();
  terminalStore.set((state) => ({ terminals: [...state.terminals, { key, alias, sessionId }], activeTerminal: key }));
  showTerminalView();
  appendLog({ level: 'info', alias, message: (t) => t('workspace.terminalOpened') });
  return key;
}

export function activateTerminal(key: string): void {
  if (!terminalStore.get().terminals.some((tab) => tab.key === key)) return;
  terminalStore.set((state) => ({ ...state, activeTerminal: key }));
  showTerminalView();
}

// Answers the session id now stored in the tab, or null when there is no such tab.
export async function reconnectTerminal(key: string): Promise<number | null> {
  const tab = terminalStore.get().terminals.find((entry) => entry.key === key);
  if (!tab) return null;
  const sessionId = await connectHost(tab.alias);
  terminalStore.set((state) => ({
    ...state,
    terminals: state.terminals.map((entry) => (entry.key === key ? { ...entry, sessionId } : entry)),
  }));
  return sessionId;
}

export function closeTerminal(key: string): void {
  const { terminals } = terminalStore.get();
  const index = terminals.findIndex((tab) => tab.key === key);
  if (index === -1) return;
  inputSenders.delete(key);
  const alias = terminals[index].alias;
  terminalStore.set((state) => {
    const left = state.terminals.filter((tab) => tab.key !== key);
    let activeTerminal = state.activeTerminal;
    // The tab that moves into the closed one's place, or the last one.
    if (activeTerminal === key) activeTerminal = (left[index] ?? left[left.length - 1])?.key ?? null;
    return { terminals: left, activeTerminal };
  });
  if (terminalStore.get().terminals.length === 0 && navigationStore.get().view === 'terminal') {
    navigationStore.set((state) => ({ ...state, view: 'connections' }));
  }
  appendLog({ level: 'info', alias, message: (t) => t('workspace.terminalClosed') });
}

// A tab's label: its alias, numbered among the alias's tabs when it has several.
export function terminalLabels(terminals: readonly TerminalTab[]): Map<string, string> {
  const counts = new Map<string, number>();
  for (const tab of terminals) counts.set(tab.alias, (counts.get(tab.alias) ?? 0) + 1);
  const seen = new Map<string, number>();
  const labels = new Map<string, string>();
  for (const tab of terminals) {
    const n = (seen.get(tab.alias) ?? 0) + 1;
    seen.set(tab.alias, n);
    labels.set(tab.key, counts.get(tab.alias) === 1 ? tab.alias : `${tab.alias} (${n})`);
  }
  return labels;
}

// The input registry: a sender per tab key that writes text to the tab's remote terminal. A
// sender stays until its tab closes or a later open of the tab replaces it.
export type TerminalSender = (text: string) => void;
const inputSenders = new Map<string, TerminalSender>();
const inputWaiters = new Set<() => void>();

export function registerTerminalInput(key: string, sender: TerminalSender): void {
  inputSenders.set(key, sender);
  for (const waiter of [...inputWaiters]) waiter();
}

export const TERMINAL_INPUT_WAIT_MS = 15000;

export function waitForTerminalInput(key: string, limitMs = TERMINAL_INPUT_WAIT_MS): Promise<boolean> {
  if (inputSenders.has(key)) return Promise.resolve(true);
  return new Promise((resolve) => {
    const finish = (found: boolean) => {
      clearTimeout(timer);
      inputWaiters.delete(check);
      resolve(found);
    };
    const check = () => {
      if (inputSenders.has(key)) finish(true);
    };
    const timer = setTimeout(() => finish(false), limitMs);
    inputWaiters.add(check);
  });
}

export function sendToTerminal(key: string, text: string): boolean {
  const sender = inputSenders.get(key);
  if (!sender) return false;
  sender(text);
  return true;
}

export function useTerminals<S>(select: (state: TerminalsState) => S): S {
  return useStore(terminalStore, select);
}
