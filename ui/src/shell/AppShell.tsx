// The frame of the page: title bar, the view layers and the notices above everything. It starts
// the loads of the shared stores when it first shows.
import { lazy, Suspense, useEffect, useState } from 'react';

import { SignInDialog } from '../account/SignInDialog';
import { TipLayer } from '../components/Tip';
import { ConnectionsView } from '../pages/ConnectionsView';
import { FilesView } from '../files/FilesView';
import { loadAccount, useAccount } from '../account/store';
import { adoptRuns } from '../diag/store';
import { loadHostsMeta } from '../hosts/meta';
import { startSyncStore } from '../sync/store';
import { loadHosts } from '../hosts/store';
import { showView } from '../lib/navigation';
import { useNavigation } from '../lib/navigation';
import { useTerminals } from '../terminal/tabs';
import { PlatformView } from '../platform/PlatformView';
import { loadTerminalSettings } from '../terminal/settings';
import { startUpdateSchedule } from '../update/store';
import { NoticeStack } from './NoticeStack';
import { PromptDialogs } from './PromptDialogs';
import { TitleBar } from './TitleBar';
import { customChrome, useWindowDrag } from './WindowButtons';

// The settings and the terminal's emulator load when first needed: the start page draws without
// them.
const SettingsView = lazy(() =>
  import('../settings/SettingsView').then((module) => ({ default: module.SettingsView })),
);
const TerminalArea = lazy(() =>
  import('../terminal/TerminalArea').then((module) => ({ default: module.TerminalArea })),
);

// The shell is shown once per page life; a second mount (React's development checks) starts
// nothing again.
let started = false;

function startLoads(): void {
  if (started) return;
  started = true;
  void loadHosts();
  void loadHostsMeta();
  void loadTerminalSettings();
  void loadAccount();
  startSyncStore();
  void adoptRuns();
}

export function AppShell() {
  const view = useNavigation((state) => state.view);
  // The files view starts its panes when first shown and keeps them for the page's life.
  const [filesShown, setFilesShown] = useState(false);
  if (view === 'sftp' && !filesShown) setFilesShown(true);
  // Likewise the terminals' layer, from the first terminal on.
  const hasTerminals = useTerminals((state) => state.terminals.length > 0);
  const [terminalsShown, setTerminalsShown] = useState(false);
  if (hasTerminals && !terminalsShown) setTerminalsShown(true);
  const chrome = customChrome();
  useWindowDrag(chrome);

  useEffect(startLoads, []);
  useEffect(startUpdateSchedule, []);
  // The service panel's view exists only while signed in.
  const signedIn = useAccount((state) => state.view?.signedIn === true);
  useEffect(() => {
    if (view === 'platform' && !signedIn) showView('connections');
  }, [view, signedIn]);

  return (
    <>
      <div className="app-shell">
        <TitleBar customChrome={chrome} />
        <div className="view-area">
          <div className="view-layer" hidden={view !== 'connections'}>
            <ConnectionsView />
          </div>
          {filesShown && (
            <div className="view-layer" hidden={view !== 'sftp'}>
              <FilesView />
            </div>
          )}
          {signedIn && (
            <div className="view-layer" hidden={view !== 'platform'}>
              <PlatformView active={view === 'platform'} />
            </div>
          )}
          {terminalsShown && (
            <Suspense fallback={null}>
              <TerminalArea />
            </Suspense>
          )}
          {view === 'settings' && (
            <div className="view-layer">
              <Suspense fallback={null}>
                <SettingsView />
              </Suspense>
            </div>
          )}
        </div>
        <PromptDialogs />
        <SignInDialog />
        <NoticeStack />
      </div>
      <TipLayer />
    </>
  );
}
