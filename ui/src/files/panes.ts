// The files view's operations on the workspace store: which source each pane shows and which
// pane is active.
import { translate } from '../i18n/lookup';
import { appendLog, connectHost, showView, update, workspaceStore } from '../lib/workspace';
import type { PaneSource } from './model';

export type PaneIndex = 0 | 1;

export function otherPane(pane: PaneIndex): PaneIndex {
  return pane === 0 ? 1 : 0;
}

export function setPane(pane: PaneIndex, source: PaneSource): void {
  update((state) => {
    const panes: [PaneSource, PaneSource] = [state.panes[0], state.panes[1]];
    panes[pane] = source;
    return { panes, activePane: pane };
  });
}

export function activatePane(pane: PaneIndex): void {
  if (workspaceStore.get().activePane !== pane) update({ activePane: pane });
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
  appendLog({ level: 'info', alias, message: translate('workspace.sftpOpened') });
}
