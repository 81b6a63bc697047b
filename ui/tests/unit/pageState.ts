// The page's session state (navigation, host list, sessions, terminal tabs, log, file panes and
// transfers) read and set as one record, the way the tests arrange and check it.
import { initialPanes, paneStore, type PanesState } from '../../src/files/panes';
import { initialTransfers, transferStore, type TransfersState } from '../../src/files/transfers';
import { hostListStore, initialHostList, type HostListState } from '../../src/hosts/store';
import { translate } from '../../src/i18n/lookup';
import { initialLog, logStore, wordedLog, type LogState } from '../../src/lib/log';
import { initialNavigation, navigationStore, type NavigationState } from '../../src/lib/navigation';
import type { Store } from '../../src/lib/store';
import { initialSessions, sessionStore, type SessionState } from '../../src/sessions/store';
import { initialTerminals, terminalStore, type TerminalsState } from '../../src/terminal/tabs';

export type PageState = NavigationState &
  HostListState &
  SessionState &
  TerminalsState &
  LogState &
  PanesState &
  TransfersState;

// eslint-disable-next-line @typescript-eslint/no-explicit-any
const parts: [Store<any>, () => object][] = [
  [navigationStore, initialNavigation],
  [hostListStore, initialHostList],
  [sessionStore, initialSessions],
  [terminalStore, initialTerminals],
  [logStore, initialLog],
  [paneStore, initialPanes],
  [transferStore, initialTransfers],
];

export function pageState(): PageState {
  return Object.assign({}, ...parts.map(([store]) => store.get() as object)) as PageState;
}

// Each store takes the fields it owns; the others stay.
export function setPageState(change: Partial<PageState>): void {
  for (const [store, initial] of parts) {
    const own = Object.fromEntries(Object.entries(change).filter(([key]) => key in initial()));
    if (Object.keys(own).length > 0) store.set((state: object) => ({ ...state, ...own }));
  }
}

// Every store back to its start, then the given fields.
export function resetPageState(change: Partial<PageState> = {}): void {
  for (const [store, initial] of parts) store.set(initial());
  setPageState(change);
}

// The log with each entry's sentence in the language in force, as the logs page shows it.
export function shownLog() {
  return wordedLog(logStore.get().log, translate);
}
