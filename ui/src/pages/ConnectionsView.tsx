// The connections view: the navigation column with one entry per page and, beside it, the page
// shown. The hosts page lives on while other pages are shown; the others are made when shown.
import {
  Activity,
  ArrowLeftRight,
  KeyRound,
  ScrollText,
  Server,
  ShieldCheck,
  SquareCode,
  SquareTerminal,
} from 'lucide-react';
import { lazy, Suspense, useEffect, useState, type ComponentType, type ReactNode } from 'react';

import { isDirty, useEditor } from '../config/editorStore';
import { HostEditorDrawer } from '../config/HostEditorDrawer';
import { SshConfigEditor } from '../config/SshConfigEditor';
import { diagStore, isActive, useDiag } from '../diag/store';
import { HostsPage } from './HostsPage';
import { useT } from '../i18n/lookup';
import { useAppInfo } from '../lib/appInfo';
import { platform } from '../lib/platform';
import { useLog, logStore } from '../lib/log';
import { KeychainPage } from './KeychainPage';
import { KnownHostsPage } from './KnownHostsPage';
import { LogsPage } from './LogsPage';
import { SnippetsPage } from './SnippetsPage';
import { AppInfoLine } from '../components/about';
import { AccountButton } from '../sync/AccountButton';
import { loadWtState } from '../wt/store';
import {
  badgeText,
  LIVING_PAGES,
  listedPages,
  newErrorCount,
  showConnectionsPage,
  startConnections,
  useConnections,
  type ConnectionsPage,
} from '../connections/pages';

const ICONS: Record<string, typeof Server> = {
  hosts: Server,
  keychain: KeyRound,
  forwarding: ArrowLeftRight,
  snippets: SquareCode,
  knownHosts: ShieldCheck,
  diagnostics: Activity,
  logs: ScrollText,
  wt: SquareTerminal,
};

// Entries marked "Soon" show no other badge.
const SOON: ReadonlySet<string> = new Set(['forwarding']);

export function LogsBadge() {
  const t = useT();
  const seenLogId = useConnections((state) => state.seenLogId);
  const count = useLog((state) => newErrorCount(state.log, seenLogId));
  if (count === 0) return null;
  return (
    <span className="badge error nav-badge">
      {badgeText(count)}
      <span className="sr-only"> {t('connections.nav.newErrors')}</span>
    </span>
  );
}

export function DiagBadge() {
  const t = useT();
  const count = useDiag((state) => state.runs.filter(isActive).length);
  if (count === 0) return null;
  const title = t('connections.nav.activeChecks', { count });
  return (
    <span className="badge brand nav-badge" title={title}>
      <span className="diag-pulse" aria-hidden="true" />
      {count}
      <span className="sr-only"> {title}</span>
    </span>
  );
}

// The badges behind an entry's label; the logs entry counts new errors once it is listed.
const BADGES: Partial<Record<string, ComponentType>> = { diagnostics: DiagBadge, logs: LogsBadge };

// While the editor holds unsaved edits and another page shows.
function UnsavedConfigDot() {
  const t = useT();
  const dirty = useEditor(isDirty);
  const page = useConnections((state) => state.page);
  if (!dirty || page === 'config') return null;
  return (
    <span className="unsaved-dot" title={t('connections.nav.unsavedConfig')}>
      <span className="sr-only">{t('connections.nav.unsavedConfigShort')}</span>
    </span>
  );
}

function NavEntry({ id, current }: { id: ConnectionsPage; current: boolean }) {
  const t = useT();
  const Icon = ICONS[id] ?? Server;
  const Badge = BADGES[id];
  let badge: ReactNode = null;
  if (SOON.has(id)) badge = <span className="badge nav-badge">{t('connections.nav.soon')}</span>;
  else if (Badge) badge = <Badge />;
  else if (id === 'hosts') badge = <UnsavedConfigDot />;
  return (
    <button
      type="button"
      className="settings-nav-item"
      data-page={id}
      aria-current={current ? 'page' : undefined}
      onClick={() => showConnectionsPage(id)}
    >
      <Icon size={16} aria-hidden="true" />
      <span className="nav-label">{t(`connections.nav.${id}`)}</span>
      {badge}
    </button>
  );
}

function ForwardingPage() {
  const t = useT();
  return (
    <div className="placeholder-page">
      <h2>
        {t('connections.nav.forwarding')} <span className="badge">{t('shell.placeholder.soon')}</span>
      </h2>
      <p className="hint">{t('connections.forwarding.summary')}</p>
      <p className="hint">{t('shell.placeholder.inProgress', { tasks: 'DSK-009' })}</p>
    </div>
  );
}

// Pages few starts need load with their first showing, so the start loads less.
const DiagnosticsPage = lazy(() =>
  import('../diag/DiagnosticsPage').then((module) => ({ default: module.DiagnosticsPage })),
);
const WtPage = lazy(() => import('../wt/WtPage').then((module) => ({ default: module.WtPage })));
const WtProfileEditor = lazy(() =>
  import('../wt/WtProfileEditor').then((module) => ({ default: module.WtProfileEditor })),
);

const MADE_WHEN_SHOWN: Partial<Record<ConnectionsPage, () => ReactNode>> = {
  keychain: () => <KeychainPage />,
  forwarding: () => <ForwardingPage />,
  snippets: () => <SnippetsPage />,
  knownHosts: () => <KnownHostsPage />,
  logs: () => <LogsPage />,
  wt: () => <WtPage />,
  diagnostics: () => <DiagnosticsPage />,
};

// Other parts of the interface ask for the diagnostics page by raising the store's open counter.
function useDiagnosticsRequests(): void {
  const openSeq = useDiag((state) => state.openSeq);
  const [seen, setSeen] = useState(() => diagStore.get().openSeq);
  useEffect(() => {
    if (openSeq === seen) return;
    setSeen(openSeq);
    showConnectionsPage('diagnostics');
  }, [openSeq, seen]);
}

export function ConnectionsView() {
  const t = useT();
  const appInfo = useAppInfo();
  // The stored page is read once, when the view is made.
  useState(() => {
    startConnections(logStore.get().log);
    // The hosts page's Windows Terminal entries need the profiles too.
    if (platform === 'windows') void loadWtState();
  });
  useDiagnosticsRequests();
  const page = useConnections((state) => state.page);
  const made = MADE_WHEN_SHOWN[page];
  // A living page is made the first time it shows and kept from then on.
  const [visited, setVisited] = useState<ReadonlySet<ConnectionsPage>>(() => new Set([page]));
  if (!visited.has(page)) setVisited(new Set([...visited, page]));
  return (
    <div className="connections-view">
      <aside className="connections-sidebar">
        <nav aria-label={t('connections.nav.label')}>
          {listedPages().map((id) => (
            <NavEntry key={id} id={id} current={id === page || (id === 'hosts' && page === 'config')} />
          ))}
        </nav>
        <div className="sidebar-foot">
          <AccountButton />
          <AppInfoLine state={appInfo} />
        </div>
      </aside>
      <main className="connections-main">
        {LIVING_PAGES.filter((id) => visited.has(id) || id === 'hosts').map((id) => (
          <div key={id} className="connections-page" hidden={id !== page}>
            {id === 'hosts' && <HostsPage />}
            {id === 'config' && <SshConfigEditor onBack={() => showConnectionsPage('hosts')} />}
          </div>
        ))}
        {made && (
          <div className="connections-page">
            <Suspense fallback={null}>{made()}</Suspense>
          </div>
        )}
        {platform === 'windows' && (
          <Suspense fallback={null}>
            <WtProfileEditor />
          </Suspense>
        )}
      </main>
      <HostEditorDrawer />
    </div>
  );
}
