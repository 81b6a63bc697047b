// The connections view: the navigation column with one entry per page and, beside it, the page
// shown. The hosts page lives on while other pages are shown; the others are made when shown.
import { ArrowLeftRight, KeyRound, ScrollText, Server, ShieldCheck, SquareCode } from 'lucide-react';
import { useState, type ComponentType, type ReactNode } from 'react';

import { HostsPage } from '../hosts/HostsPage';
import { useT } from '../i18n/lookup';
import { useAppInfo } from '../lib/appInfo';
import { workspaceStore, useWorkspace } from '../lib/workspace';
import { KeychainPage } from '../pages/KeychainPage';
import { KnownHostsPage } from '../pages/KnownHostsPage';
import { LogsPage } from '../pages/LogsPage';
import { SnippetsPage } from '../pages/SnippetsPage';
import { AppInfoLine } from '../shell/about';
import {
  badgeText,
  CONNECTIONS_PAGES,
  LIVING_PAGES,
  newErrorCount,
  showConnectionsPage,
  startConnections,
  useConnections,
  type ConnectionsPage,
} from './pages';

const ICONS: Record<string, typeof Server> = { hosts: Server, keychain: KeyRound, forwarding: ArrowLeftRight, snippets: SquareCode, knownHosts: ShieldCheck, logs: ScrollText };

// Entries marked "Soon" show no other badge.
const SOON: ReadonlySet<string> = new Set(['forwarding']);

export function LogsBadge() {
  const t = useT();
  const seenLogId = useConnections((state) => state.seenLogId);
  const count = useWorkspace((state) => newErrorCount(state.log, seenLogId));
  if (count === 0) return null;
  return (
    <span className="badge error nav-badge">
      {badgeText(count)}
      <span className="sr-only"> {t('connections.nav.newErrors')}</span>
    </span>
  );
}

// The badges behind an entry's label; the logs entry counts new errors once it is listed.
const BADGES: Partial<Record<string, ComponentType>> = { logs: LogsBadge };

function NavEntry({ id, current }: { id: ConnectionsPage; current: boolean }) {
  const t = useT();
  const Icon = ICONS[id] ?? Server;
  const Badge = BADGES[id];
  let badge: ReactNode = null;
  if (SOON.has(id)) badge = <span className="badge nav-badge">{t('connections.nav.soon')}</span>;
  else if (Badge) badge = <Badge />;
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

const MADE_WHEN_SHOWN: Partial<Record<ConnectionsPage, () => ReactNode>> = {
  keychain: () => <KeychainPage />,
  forwarding: () => <ForwardingPage />,
  snippets: () => <SnippetsPage />,
  knownHosts: () => <KnownHostsPage />,
  logs: () => <LogsPage />,
};

export function ConnectionsView() {
  const t = useT();
  const appInfo = useAppInfo();
  // The stored page is read once, when the view is made.
  useState(() => startConnections(workspaceStore.get().log));
  const page = useConnections((state) => state.page);
  const made = MADE_WHEN_SHOWN[page];
  return (
    <div className="connections-view">
      <aside className="connections-sidebar">
        <nav aria-label={t('connections.nav.label')}>
          {CONNECTIONS_PAGES.map((id) => (
            <NavEntry key={id} id={id} current={id === page} />
          ))}
        </nav>
        <div className="sidebar-foot">
          <AppInfoLine state={appInfo} />
        </div>
      </aside>
      <main className="connections-main">
        {LIVING_PAGES.map((id) => (
          <div key={id} className="connections-page" hidden={id !== page}>
            {id === 'hosts' && <HostsPage />}
          </div>
        ))}
        {made && <div className="connections-page">{made()}</div>}
      </main>
    </div>
  );
}
