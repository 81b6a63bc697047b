// The files view's two panes: which source each shows and the one that commands from outside
// the lists go to. Held for the life of the page and never persisted.
import { appendLog } from '../lib/log';
import { showView } from '../lib/navigation';
import { createStore, useStore } from '../lib/store';
import { connectHost, onDisconnect } from '../sessions/store';
import type { PaneSource } from './model';

export type PaneIndex = 0 | 1;

export interface PanesState {
  panes: readonly [PaneSource, PaneSource];
  activePane: PaneIndex;
}

export function initialPanes(): PanesState {
  return { panes: [{ kind: 'local' }, { kind: 'local' }], activePane: 0 };
}

export const paneStore = createStore<PanesState>(initialPanes());

export function otherPane(pane: PaneIndex): PaneIndex {
  return pane === 0 ? 1 : 0;
}

export function setPane(pane: PaneIndex, source: PaneSource): void {
  paneStore.set((state) => {
    const panes: [PaneSource, PaneSource] = [state.panes[0], state.panes[1]];
    panes[pane] = source;
    return { panes, activePane: pane };
  });
}

export function activatePane(pane: PaneIndex): void {
  if (paneStore.get().activePane !== pane) paneStore.set((state) => ({ ...state, activePane: pane }));
}

// A failed connect leaves the pane as it was and rejects.
export async function openOnPane(pane: PaneIndex, alias: string): Promise<void> {
  const sessionId = await connectHost(alias);
  setPane(pane, { kind: 'sftp', alias, sessionId });
}

// The hosts page's "SFTP" item: the host in the right pane, and the files view shown.
export async function openInFiles(alias: string): Promise<void> {
  await openOnPane(1, alias);
  showView('sftp');
  appendLog({ level: 'info', alias, message: (t) => t('workspace.sftpOpened') });
}

// A disconnected host's panes go back to this computer.
onDisconnect((alias) => {
  const onHost = (source: PaneSource) => source.kind === 'sftp' && source.alias === alias;
  const { panes } = paneStore.get();
  if (!panes.some(onHost)) return;
  const local = panes.map((source) => (onHost(source) ? { kind: 'local' as const } : source));
  paneStore.set((state) => ({ ...state, panes: [local[0], local[1]] }));
});

export function usePanes<S>(select: (state: PanesState) => S): S {
  return useStore(paneStore, select);
}
