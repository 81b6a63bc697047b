// The hosts page: the hosts of ~/.ssh/config as cards or list rows, gathered in the user's
// groups, with search, connection states and the per-host menu and dialogs.
import '../styles/hosts.css';

import {
  Check,
  ChevronDown,
  Folder,
  LayoutGrid,
  List,
  MoreHorizontal,
  Pencil,
  Plus,
  RefreshCw,
  SquareTerminal,
  TriangleAlert,
  Usb,
} from 'lucide-react';
import { DropdownMenu } from 'radix-ui';
import {
  memo,
  useDeferredValue,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
} from 'react';

import { ErrorDetails, ErrorLine } from '../components/ErrorLine';
import { Overlay } from '../components/Overlay';
import { SearchField } from '../components/SearchField';
import { Segmented } from '../components/Segmented';
import { openConfig } from '../config/editorStore';
import { ConfigProblem } from '../config/ConfigProblem';
import { RefusedLineList, type RefusedSave } from '../config/RefusedLines';
import { UnreadConfig } from '../config/UnreadConfig';
import { openHostEditor } from '../connections/pages';
import { useShownPage, useWhenShownAgain } from '../connections/shown';
import { CutText } from '../components/CutText';
import { Tip } from '../components/Tip';
import { VirtualRows, type VirtualRowsHandle } from '../components/VirtualRows';
import { DiagMenuItems, WatchBadge } from '../diag/HostEntries';
import { openInFiles } from '../files/panes';
import { RichMessage } from '../i18n/RichMessage';
import { useT, type Translator } from '../i18n/lookup';
import { useLanguage } from '../i18n/locale';
import { describeSshError, detailInline, errorPhrase, errorSentence, phraseLine, showErrorNotice } from '../lib/errors';
import {
  contrastText,
  effectiveOs,
  groupCounts,
  hostAddress,
  hostMetaOf,
  hostSubtitle,
  unsupportedProxy,
  type HostEntry,
} from '../hosts/helpers';
import { loadHostsMeta, patchHostMeta, useHostsMeta } from '../hosts/meta';
import { pushNotice } from '../lib/notices';
import { platform } from '../lib/platform';
import { readJsonPref, writeJsonPref } from '../lib/prefs';
import type { HostGroup, HostMeta, HostsMeta } from '../lib/types';
import { disconnectHost, type SessionRecord } from '../sessions/store';
import { loadHosts } from '../hosts/store';
import { openTerminal } from '../terminal/tabs';
import { useHostList } from '../hosts/store';
import { useSessions } from '../sessions/store';
import { themeDisplayName } from '../themes/options';
import { WtHostMenuItems } from '../wt/HostMenuItems';
import { HostDialogs, type DialogRequest } from './HostDialogs';
import { HostPicker } from '../terminal/HostPicker';
import { HostTile } from '../hosts/HostTile';
import { pageListing } from '../hosts/listing';
import { osLabel } from '../hosts/MetaFields';

export const LAYOUT_STORAGE_KEY = 'connections.hostsView';
export type HostsLayout = 'grid' | 'list';
const LAYOUTS: readonly HostsLayout[] = ['grid', 'list'];

export function storedLayout(value: unknown): HostsLayout {
  return value === 'list' ? 'list' : 'grid';
}

type Menus = typeof DropdownMenu;

// What the page knows about one host for its card, row and menu.
interface HostView {
  host: HostEntry;
  meta: HostMeta;
  session: SessionRecord | undefined;
  proxy: string | null;
  canConnect: boolean;
}

function hostView(host: HostEntry, meta: HostMeta, session: SessionRecord | undefined): HostView {
  const proxy = unsupportedProxy(host);
  return { host, meta, session, proxy, canConnect: session?.state !== 'connecting' && proxy === null };
}

function startTerminal(alias: string): void {
  openTerminal(alias).catch((rejection: unknown) => showErrorNotice(rejection, describeSshError));
}

function startFiles(alias: string): void {
  openInFiles(alias).catch((rejection: unknown) => showErrorNotice(rejection, describeSshError));
}

// The menu of a host or a group, the same from the card's "…" button and from a right click on
// the card. The page has one menu, put in place for the card it opens on: a menu component of its
// own per card, twice over, kept dozens of them in the page at all times.
type MenuTarget = { kind: 'host'; alias: string } | { kind: 'group'; id: string };

interface PageMenuState {
  target: MenuTarget;
  label: string;
  // The box the menu hangs from: the button's, or the pointer's point for a right click.
  at: { left: number; top: number; width: number; height: number };
  pointer: boolean;
  // Where the focus goes back when the menu closes.
  origin: HTMLElement;
}

type OpenMenu = (menu: PageMenuState) => void;

const sameTarget = (a: MenuTarget, b: MenuTarget) =>
  a.kind === b.kind && (a.kind === 'host' ? a.alias === (b as typeof a).alias : a.id === (b as typeof a).id);

// Keys act only on a card or control the user can see: the focus stays on a card scrolled away
// with the wheel, and Enter there opened its menu out of sight (a second Enter then connected to
// a host the user never saw). Such a key brings the element into view instead, and does nothing
// else; the next one acts.
function revealedElsewhere(element: HTMLElement): boolean {
  const box = element.getBoundingClientRect();
  const scroller = element.closest<HTMLElement>('.connections-page')?.getBoundingClientRect();
  const top = Math.max(scroller?.top ?? 0, 0);
  const bottom = Math.min(scroller?.bottom ?? window.innerHeight, window.innerHeight);
  if (box.top >= top - 1 && box.bottom <= bottom + 1) return false;
  element.scrollIntoView({ block: 'nearest' });
  return true;
}

// The keys that act on a card or its controls: Enter and Space, and the down arrow on a menu's
// button.
function actingKey(event: KeyboardEvent<HTMLElement>): boolean {
  if (event.key === 'Enter' || event.key === ' ') return true;
  return event.key === 'ArrowDown' && (event.target as HTMLElement).getAttribute('aria-haspopup') === 'menu';
}

// One guard for a card and every control on it, taken before any of them sees the key or the
// click: a guard of each control's own was missing on the Edit button, whose key opened the
// host's drawer over other hosts after its card had scrolled away. A click without a pointer (a
// key's, a screen reader's) is held the same way.
const actsInSight = {
  onKeyDownCapture: (event: KeyboardEvent<HTMLElement>) => {
    if (!actingKey(event) || !revealedElsewhere(event.target as HTMLElement)) return;
    event.preventDefault();
    event.stopPropagation();
  },
  onClickCapture: (event: MouseEvent<HTMLElement>) => {
    if (event.detail !== 0 || !revealedElsewhere(event.target as HTMLElement)) return;
    event.preventDefault();
    event.stopPropagation();
  },
};

// The "…" button of a card or group: it opens on a press, as a menu's own button does, and from
// Enter, Space or the down arrow.

function MenuButton({
  label,
  target,
  open,
  openMenu,
}: {
  label: string;
  target: MenuTarget;
  open: boolean;
  openMenu: OpenMenu;
}) {
  const show = (button: HTMLElement) => {
    const box = button.getBoundingClientRect();
    openMenu({
      target,
      label,
      at: { left: box.left, top: box.top, width: box.width, height: box.height },
      pointer: false,
      origin: button,
    });
  };
  return (
    <button
      type="button"
      className="icon-button small"
      aria-label={label}
      aria-haspopup="menu"
      aria-expanded={open}
      data-state={open ? 'open' : 'closed'}
      onPointerDown={(event) => {
        if (event.button !== 0 || event.ctrlKey || open) return;
        event.preventDefault();
        show(event.currentTarget);
      }}
      onKeyDown={(event) => {
        if (event.key !== 'Enter' && event.key !== ' ' && event.key !== 'ArrowDown') return;
        event.preventDefault();
        show(event.currentTarget);
      }}
    >
      <MoreHorizontal size={14} />
    </button>
  );
}

// A right click on a card opens its menu at the pointer.
function onMenuClick(target: MenuTarget, label: string, openMenu: OpenMenu) {
  return (event: MouseEvent<HTMLElement>) => {
    event.preventDefault();
    openMenu({
      target,
      label,
      at: { left: event.clientX, top: event.clientY, width: 0, height: 0 },
      pointer: true,
      origin: event.currentTarget,
    });
  };
}

function PageMenu({
  menu,
  onClose,
  children,
}: {
  menu: PageMenuState | null;
  onClose: () => void;
  children: ReactNode;
}) {
  // The menu keeps its last content while it closes.
  const last = useRef(menu);
  if (menu !== null) last.current = menu;
  const shown = menu ?? last.current;
  const at = shown?.at;
  const placement = shown?.pointer
    ? ({ side: 'right', align: 'start', sideOffset: 2 } as const)
    : ({ side: 'bottom', align: 'end' } as const);
  return (
    <DropdownMenu.Root
      open={menu !== null}
      onOpenChange={(open) => {
        if (!open) onClose();
      }}
    >
      <DropdownMenu.Trigger asChild>
        <span className="menu-anchor" aria-hidden="true" aria-label={shown?.label} style={at} />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          className="menu"
          {...placement}
          onCloseAutoFocus={(event) => {
            event.preventDefault();
            if (shown?.origin.isConnected) shown.origin.focus({ preventScroll: true });
          }}
        >
          <Overlay />
          {children}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

function HostMenuItems({
  view,
  M,
  groups,
  ask,
}: {
  view: HostView;
  M: Menus;
  groups: readonly HostGroup[];
  ask: (request: DialogRequest) => void;
}) {
  const t = useT();
  const { host, meta, session } = view;
  const connecting = session?.state === 'connecting';
  const themeName = themeDisplayName(meta.terminalTheme);
  const group = meta.group !== null && groups.some((entry) => entry.id === meta.group) ? meta.group : '';
  return (
    <>
      <M.Item
        className="menu-item"
        disabled={connecting || view.proxy !== null}
        onSelect={() => startTerminal(host.alias)}
      >
        {t('hosts.menu.terminal')}
      </M.Item>
      <M.Item
        className="menu-item"
        disabled={connecting || view.proxy !== null}
        onSelect={() => startFiles(host.alias)}
      >
        {t('hosts.menu.sftp')}
      </M.Item>
      <M.Separator className="menu-separator" />
      <DiagMenuItems alias={host.alias} M={M} />
      <M.Separator className="menu-separator" />
      <M.Item className="menu-item" onSelect={() => openHostEditor({ mode: 'edit', alias: host.alias })}>
        {t('hosts.menu.edit')}
      </M.Item>
      <M.Sub>
        <M.SubTrigger className="menu-item menu-sub-trigger">
          {t('hosts.menu.group')}
          <ChevronDown size={12} className="menu-sub-arrow" aria-hidden="true" />
        </M.SubTrigger>
        <M.Portal>
          <M.SubContent className="menu">
            <Overlay />
            <M.RadioGroup
              value={group}
              onValueChange={(id) => {
                patchHostMeta(host.alias, { group: id === '' ? null : id }).catch((rejection: unknown) =>
                  showErrorNotice(rejection),
                );
              }}
            >
              <M.RadioItem value="" className="menu-item menu-radio">
                {t('hosts.menu.noGroup')}
                <M.ItemIndicator className="menu-check">
                  <Check size={12} />
                </M.ItemIndicator>
              </M.RadioItem>
              {groups.map((entry) => (
                <M.RadioItem key={entry.id} value={entry.id} className="menu-item menu-radio">
                  {entry.name}
                  <M.ItemIndicator className="menu-check">
                    <Check size={12} />
                  </M.ItemIndicator>
                </M.RadioItem>
              ))}
            </M.RadioGroup>
            <M.Separator className="menu-separator" />
            <M.Item className="menu-item" onSelect={() => ask({ kind: 'group', groupId: null, assign: host.alias })}>
              {t('hosts.menu.newGroup')}
            </M.Item>
          </M.SubContent>
        </M.Portal>
      </M.Sub>
      <M.Item className="menu-item" onSelect={() => ask({ kind: 'look', alias: host.alias })}>
        {t('hosts.menu.look')}
      </M.Item>
      <M.Item className="menu-item" onSelect={() => ask({ kind: 'theme', alias: host.alias })}>
        {t('hosts.menu.theme')}
        {themeName && <span className="menu-hint">{themeName}</span>}
      </M.Item>
      <M.Item className="menu-item" onSelect={() => openConfig(host.alias)}>
        {t('hosts.menu.openInConfig')}
      </M.Item>
      {platform === 'windows' && <WtHostMenuItems M={M} alias={host.alias} />}
      {session?.state === 'connected' && (
        <>
          <M.Separator className="menu-separator" />
          <M.Item className="menu-item" onSelect={() => void disconnectHost(host.alias)}>
            {t('hosts.menu.disconnect')}
          </M.Item>
        </>
      )}
    </>
  );
}

// The text under a host's name and its tooltip.
function stateLine(view: HostView, t: Translator): { text: string; tip: string; mono: boolean; tone?: string } {
  const { session, host, meta, proxy } = view;
  const address = hostAddress(host);
  if (session?.state === 'connecting') {
    const text = t(`hosts.card.${session.stage}`);
    return { text, tip: text, mono: false };
  }
  if (session?.state === 'error') {
    const text = errorSentence(session, t);
    return { text, tip: phraseLine(session, t), mono: false, tone: 'error' };
  }
  if (proxy) {
    const text = t('hosts.card.unsupported', { what: proxy });
    return { text, tip: text, mono: false, tone: 'warn' };
  }
  const subtitle = hostSubtitle(host, meta);
  return { text: subtitle, tip: address, mono: meta.tags.length === 0 };
}

// The core's message under a failed connection's reason, on a card that is one control as a whole:
// in English only (elsewhere the connection log keeps it behind "Details").
function CardDetail({ detail }: { detail: string }) {
  const language = useLanguage();
  if (!detail || !detailInline(language)) return null;
  return (
    <span className="host-state-detail" data-selectable>
      {detail}
    </span>
  );
}

function cardLabel(view: HostView, t: Translator): string {
  const os = effectiveOs(view.host, view.meta);
  const values = {
    alias: view.host.alias,
    subtitle: hostSubtitle(view.host, view.meta),
    os: os ? osLabel(os, t) : '',
  };
  const connected = view.session?.state === 'connected';
  if (os && connected) return t('hosts.card.labelOsConnected', values);
  if (os) return t('hosts.card.labelOs', values);
  if (connected) return t('hosts.card.labelConnected', values);
  return t('hosts.card.label', values);
}

// A card or a list row: hover buttons, the menu and right-click menu, and activation by a double
// click, Enter or Space when the host can connect.
// Memoised on what it shows, so that a search, a session change or a menu opened elsewhere redraws
// only the cards it changes. A list row is itself the list's virtual item: `index` and `measure`
// let the list learn its height.
const HostItem = memo(function HostItem({
  host,
  meta,
  session,
  layout,
  groupName,
  menuOpen,
  openMenu,
  index,
  measure,
}: {
  host: HostEntry;
  meta: HostMeta;
  session: SessionRecord | undefined;
  layout: HostsLayout;
  groupName: string | null;
  menuOpen: boolean;
  openMenu: OpenMenu;
  index?: number;
  measure?: (element: HTMLElement | null) => void;
}) {
  const t = useT();
  const view = hostView(host, meta, session);
  const line = stateLine(view, t);
  const activate = () => {
    if (view.canConnect) startTerminal(host.alias);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      activate();
    }
  };
  const connected = session?.state === 'connected';
  const target: MenuTarget = { kind: 'host', alias: host.alias };
  const menuLabel = t('hosts.card.more', { alias: host.alias });
  const tile = (
    <span className="host-item-tile">
      <HostTile
        host={host}
        meta={meta}
        size={layout === 'grid' ? 'lg' : 'sm'}
        connecting={session?.state === 'connecting'}
      />
      {connected && <span className="connected-dot" aria-hidden="true" />}
    </span>
  );
  const buttons = (
    <span className="host-item-buttons" data-visible={menuOpen || undefined}>
      <Tip text={t('hosts.card.openTerminal')}>
        <button
          type="button"
          className="icon-button small"
          aria-label={t('hosts.card.openTerminal')}
          disabled={!view.canConnect}
          onClick={activate}
        >
          <SquareTerminal size={14} />
        </button>
      </Tip>
      <Tip text={t('hosts.card.edit')}>
        <button
          type="button"
          className="icon-button small"
          aria-label={t('hosts.card.edit')}
          onClick={() => openHostEditor({ mode: 'edit', alias: host.alias })}
        >
          <Pencil size={14} />
        </button>
      </Tip>
      <MenuButton label={menuLabel} target={target} open={menuOpen} openMenu={openMenu} />
    </span>
  );
  const lineElement = (
    <Tip text={<span className="tip-lines">{line.tip}</span>}>
      <span
        className={`host-state-line${line.mono ? ' mono' : ''}`}
        data-tone={line.tone}
        data-selectable={line.tone === 'error' || undefined}
      >
        {line.text}
      </span>
    </Tip>
  );
  // A name too long for its place is cut, and read whole in its tooltip.
  const alias = (
    <CutText className="host-alias" tip={host.alias}>
      {host.alias}
    </CutText>
  );
  // A row keeps one line, so each of its texts may be cut and is read whole in its tooltip.
  let stateColumn: ReactNode = <span className="host-cell sized-by-head">—</span>;
  if (connected)
    stateColumn = (
      <CutText className="host-cell sized-by-head" tip={t('hosts.card.connected')}>
        <span className="state-connected">{t('hosts.card.connected')}</span>
      </CutText>
    );
  else if (session?.state === 'connecting' || session?.state === 'error' || view.proxy)
    stateColumn = (
      <CutText className="host-cell sized-by-head" tip={<span className="tip-lines">{line.tip}</span>}>
        <span className="host-state-line" data-tone={line.tone} data-selectable={line.tone === 'error' || undefined}>
          {line.text}
        </span>
      </CutText>
    );
  else if (groupName !== null)
    stateColumn = (
      <CutText className="host-cell sized-by-head" tip={groupName}>
        {groupName}
      </CutText>
    );
  const tags = meta.tags.join(', ');
  const body =
    layout === 'grid' ? (
      <>
        {tile}
        <span className="host-card-text">
          {alias}
          <WatchBadge alias={host.alias} compact />
          {lineElement}
          {session?.state === 'error' && <CardDetail detail={session.detail} />}
        </span>
        {buttons}
      </>
    ) : (
      <>
        <span className="host-cell host-cell-name">
          <span className="host-name-line">
            {tile}
            {alias}
            <WatchBadge alias={host.alias} />
          </span>
          {buttons}
        </span>
        <CutText className="host-cell mono" tip={hostAddress(host)}>
          {hostAddress(host)}
        </CutText>
        {tags === '' ? (
          <span className="host-cell sized-by-head">—</span>
        ) : (
          <CutText className="host-cell sized-by-head" tip={tags}>
            {tags}
          </CutText>
        )}
        {stateColumn}
      </>
    );
  return (
    <div
      ref={measure}
      data-index={index}
      className={layout === 'grid' ? 'host-card' : 'host-row'}
      role="group"
      tabIndex={0}
      data-alias={host.alias}
      aria-label={cardLabel(view, t)}
      {...actsInSight}
      onDoubleClick={activate}
      onKeyDown={onKeyDown}
      onContextMenu={onMenuClick(target, menuLabel, openMenu)}
    >
      {body}
    </div>
  );
});

function GroupMenuItems({
  M,
  group,
  open,
  ask,
}: {
  M: Menus;
  group: HostGroup;
  open: () => void;
  ask: (request: DialogRequest) => void;
}) {
  const t = useT();
  return (
    <>
      <M.Item className="menu-item" onSelect={open}>
        {t('hosts.card.groupOpen')}
      </M.Item>
      <M.Item className="menu-item" onSelect={() => ask({ kind: 'group', groupId: group.id, assign: null })}>
        {t('hosts.card.groupEdit')}
      </M.Item>
      <M.Item className="menu-item destructive" onSelect={() => ask({ kind: 'delete', groupId: group.id })}>
        {t('hosts.card.groupDelete')}
      </M.Item>
    </>
  );
}

function GroupCard({
  group,
  count,
  open,
  menuOpen,
  openMenu,
}: {
  group: HostGroup;
  count: number;
  open: () => void;
  menuOpen: boolean;
  openMenu: OpenMenu;
}) {
  const t = useT();
  const style = group.color ? { background: group.color, color: contrastText(group.color) } : undefined;
  const target: MenuTarget = { kind: 'group', id: group.id };
  const menuLabel = t('hosts.card.groupActions', { name: group.name });
  return (
    <div
      className="group-card"
      data-group={group.id}
      {...actsInSight}
      onContextMenu={onMenuClick(target, menuLabel, openMenu)}
    >
      <button
        type="button"
        className="group-card-main"
        aria-label={t('hosts.card.group', { name: group.name })}
        onClick={open}
      >
        <span className={`host-tile lg group-tile${group.color ? '' : ' accent'}`} style={style} aria-hidden="true">
          <Folder size={18} />
        </span>
        <span className="host-card-text">
          <span className="host-alias">{group.name}</span>
          <span className="host-state-line">{t('hosts.count', { count })}</span>
        </span>
      </button>
      <MenuButton label={menuLabel} target={target} open={menuOpen} openMenu={openMenu} />
    </div>
  );
}

// The stylesheet's card grid: columns of at least 16 rem, 10 px apart.
const CARD_MIN_REM = 16;
const GRID_GAP = 10;

// The number of columns `repeat(auto-fill, minmax(16rem, 1fr))` makes of a width, so that the
// page can draw the grid a row of cards at a time.
export function gridColumns(width: number, rem: number): number {
  return Math.max(1, Math.floor((width + GRID_GAP) / (CARD_MIN_REM * rem + GRID_GAP)));
}

// The host of the longest text of each column, for the list's hidden sizing row: the columns fit
// the widest name and address of the whole list, not of the rows drawn, so they keep their width
// while the list scrolls.
function widestTexts(hosts: readonly HostEntry[]): { alias: string; address: string } {
  let alias = '';
  let address = '';
  for (const host of hosts) {
    if (host.alias.length > alias.length) alias = host.alias;
    const text = hostAddress(host);
    if (text.length > address.length) address = text;
  }
  return { alias, address };
}

// The hosts as cards or rows. Only the rows on screen (and a few beyond, for scrolling and Tab)
// are in the page: a config of thousands of hosts drew every card, and froze the window for
// seconds at each search. The page's own scroller scrolls them.
// The states a row's last column names in a word or two, read whole in any language.
const STATE_WORDS = ['connected', 'connecting', 'authenticating'] as const;

function HostsList({
  hosts,
  layout,
  doc,
  groupNames,
  sessions,
  menuAlias,
  openMenu,
  head,
  firstShown,
  startAt,
}: {
  hosts: readonly HostEntry[];
  layout: HostsLayout;
  doc: HostsMeta | null;
  groupNames: ReadonlyMap<string, string>;
  sessions: ReadonlyMap<string, SessionRecord>;
  menuAlias: string | null;
  openMenu: OpenMenu;
  head: ReactNode;
  // Answers the host at the top of the scroller, once the list is scrolled past its start.
  firstShown: { current: () => string | null };
  // The host scrolled to the top when the list is made (the one at the top before the switch
  // between cards and rows).
  startAt: { current: string | null };
}) {
  const t = useT();
  const frame = useRef<HTMLDivElement>(null);
  const rows = useRef<VirtualRowsHandle | null>(null);
  const [width, setWidth] = useState(0);
  const [startHost] = useState(() => startAt.current);
  const columns = layout === 'grid' ? gridColumns(width, remPixels()) : 1;
  const rowCount = Math.ceil(hosts.length / columns);
  const rowOf = (alias: string | null | undefined) => {
    if (alias == null) return -1;
    const index = hosts.findIndex((host) => host.alias === alias);
    return index < 0 ? -1 : Math.floor(index / columns);
  };
  useEffect(() => {
    startAt.current = null;
  }, [startAt]);
  firstShown.current = () => {
    const row = rows.current?.firstInSight() ?? null;
    return row === null ? null : (hosts[row * columns]?.alias ?? null);
  };
  useLayoutEffect(() => {
    const element = frame.current;
    if (!element) return;
    setWidth(element.clientWidth);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setWidth(element.clientWidth));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const item = (host: HostEntry, index?: number, measure?: (element: HTMLElement | null) => void) => {
    const group = hostMetaOf(doc, host.alias).group;
    return (
      <HostItem
        key={host.alias}
        host={host}
        meta={hostMetaOf(doc, host.alias)}
        session={sessions.get(host.alias)}
        layout={layout}
        groupName={group === null ? null : (groupNames.get(group) ?? null)}
        menuOpen={menuAlias === host.alias}
        openMenu={openMenu}
        index={index}
        measure={measure}
      />
    );
  };
  // A row is known by its first host and the column count it was laid out with.
  const rowKey = (row: number) => `${hosts[row * columns]?.alias ?? row}/${columns}`;
  const list = (
    <VirtualRows
      count={rowCount}
      rowHeight={layout === 'grid' ? 70 + GRID_GAP : 38}
      measured
      scroller=".connections-page"
      rowKey={rowKey}
      overscan={layout === 'grid' ? 3 : 8}
      // The host holding the focus stays drawn wherever the list is scrolled, as does the one
      // whose menu is open: the focus and the menu's way back are not lost with a row scrolled away.
      pinned={[rowOf(menuAlias)]}
      focusedRow={(element) => rowOf(element.closest<HTMLElement>('[data-alias]')?.dataset.alias)}
      // Once the list knows how many columns it has.
      startAt={width > 0 && startHost !== null ? rowOf(startHost) : undefined}
      handle={rows}
      render={(row, measure) =>
        layout === 'list' ? (
          item(hosts[row], row, measure)
        ) : (
          <div
            key={rowKey(row)}
            ref={measure}
            data-index={row}
            className="host-grid host-grid-row"
            style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}
          >
            {hosts.slice(row * columns, (row + 1) * columns).map((host) => item(host))}
          </div>
        )
      }
    />
  );
  if (layout === 'grid')
    return (
      <div ref={frame} className="host-rows">
        {list}
      </div>
    );
  const widest = widestTexts(hosts);
  return (
    <div ref={frame} className="host-list" role="table">
      {head}
      <div className="host-row-sizer" aria-hidden="true">
        <span className="host-cell host-cell-name">
          <span className="host-name-line">
            <span className="host-tile sm" />
            <span className="host-alias">{widest.alias}</span>
          </span>
        </span>
        <span className="host-cell mono">{widest.address}</span>
        <span className="host-state-floor">
          {STATE_WORDS.map((state) => (
            <span key={state}>{t(`hosts.card.${state}`)}</span>
          ))}
        </span>
      </div>
      {list}
    </div>
  );
}

function remPixels(): number {
  return parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
}

function Toolbar({
  query,
  setQuery,
  layout,
  setLayout,
  ask,
}: {
  query: string;
  setQuery: (query: string) => void;
  layout: HostsLayout;
  setLayout: (layout: HostsLayout) => void;
  ask: (request: DialogRequest) => void;
}) {
  const t = useT();
  return (
    <div className="hosts-toolbar" role="toolbar">
      <span className="hosts-toolbar-add">
        <span className="button-group">
          <button type="button" className="button primary small" onClick={() => openHostEditor({ mode: 'new' })}>
            <Plus size={14} aria-hidden="true" />
            {t('hosts.toolbar.newHost')}
          </button>
          <DropdownMenu.Root>
            <DropdownMenu.Trigger className="button secondary small" aria-label={t('hosts.toolbar.moreAdd')}>
              <Plus size={14} aria-hidden="true" />
              <ChevronDown size={12} aria-hidden="true" />
            </DropdownMenu.Trigger>
            <DropdownMenu.Portal>
              <DropdownMenu.Content className="menu" align="start">
                <Overlay />
                <DropdownMenu.Item className="menu-item" onSelect={() => openHostEditor({ mode: 'new' })}>
                  {t('hosts.toolbar.newHost')}
                </DropdownMenu.Item>
                <DropdownMenu.Item
                  className="menu-item"
                  onSelect={() => ask({ kind: 'group', groupId: null, assign: null })}
                >
                  {t('hosts.toolbar.newGroup')}
                </DropdownMenu.Item>
                <DropdownMenu.Separator className="menu-separator" />
                <DropdownMenu.Item className="menu-item" onSelect={() => openConfig()}>
                  {t('hosts.toolbar.openConfig')}
                </DropdownMenu.Item>
              </DropdownMenu.Content>
            </DropdownMenu.Portal>
          </DropdownMenu.Root>
        </span>
        <HostPicker>
          <button type="button" className="button secondary small">
            <SquareTerminal size={14} aria-hidden="true" />
            {t('hosts.toolbar.terminal')}
          </button>
        </HostPicker>
        <Tip text={t('hosts.toolbar.serialSoon')}>
          <button
            type="button"
            className="button secondary small"
            aria-disabled="true"
            data-serial
            onClick={() => pushNotice({ tone: 'info', text: t('hosts.toolbar.serialHint') })}
          >
            <Usb size={14} aria-hidden="true" />
            {t('hosts.toolbar.serial')}
          </button>
        </Tip>
      </span>
      {/* The search keeps its layout toggle and reload button beside it; when the row is too
          narrow for all of it, the three move together to a row of their own. */}
      <span className="hosts-toolbar-find">
        <SearchField
          label={t('hosts.toolbar.searchLabel')}
          placeholder={t('hosts.toolbar.searchPlaceholder')}
          value={query}
          onChange={setQuery}
        />
        <Segmented
          label={t('hosts.toolbar.view')}
          values={LAYOUTS}
          value={layout}
          onChange={setLayout}
          text={(value) => (
            <>
              {value === 'grid' ? <LayoutGrid size={14} aria-hidden="true" /> : <List size={14} aria-hidden="true" />}
              {t(`hosts.toolbar.${value}`)}
            </>
          )}
        />
        <Tip text={t('hosts.toolbar.reloadHint')}>
          <button
            type="button"
            className="icon-button"
            aria-label={t('hosts.toolbar.reload')}
            onClick={() => {
              void loadHosts();
              void loadHostsMeta();
            }}
          >
            <RefreshCw size={14} />
          </button>
        </Tip>
      </span>
    </div>
  );
}

export function HostsPage() {
  const t = useT();
  const [query, setQuery] = useState('');
  const [openGroupId, setOpenGroupId] = useState<string | null>(null);
  const [layout, setLayoutState] = useState<HostsLayout>(() => storedLayout(readJsonPref(LAYOUT_STORAGE_KEY)));
  const [dialog, setDialog] = useState<DialogRequest | null>(null);
  const [menu, setMenu] = useState<PageMenuState | null>(null);
  const menuOn = (target: MenuTarget) => menu !== null && sameTarget(menu.target, target);
  const hostList = useHostList((state) => state.hosts);
  const hostsError = useHostList((state) => state.hostsError);
  const sessions = useSessions((state) => state.sessions);
  const doc = useHostsMeta((state) => state.doc);
  const metaError = useHostsMeta((state) => state.error);
  // The page lives on while others show: back in sight, it reads ~/.ssh/config again, as the
  // editor does, so that both say the same about the file as it is now.
  useWhenShownAgain(useShownPage('hosts'), () => void loadHosts());

  const hosts = hostList?.hosts ?? [];
  // ~/.ssh/config itself was refused: nothing of it was read, so the page claims nothing about hosts.
  const unread = hostList?.configError ? errorPhrase(hostList.configError) : null;
  // Every line ssh refuses, named as a save names them; the reader's own warnings about those
  // lines would say the same again.
  const refused: RefusedSave | null =
    hostList?.refusedLines && hostList.refusedLines.length > 0
      ? {
          lines: hostList.refusedLines,
          count: Math.max(hostList.refusedLineCount ?? 0, hostList.refusedLines.length),
        }
      : null;
  const refusedAt = new Set(refused?.lines.map((line) => line.line) ?? []);
  // Read and listed as ssh reads it, but more than the editor takes: said before the user goes there.
  const tooLarge = unread === null && hostList?.editError ? errorPhrase(hostList.editError) : null;
  // The field answers each key at once; the list follows when the page has time for it.
  const shownQuery = useDeferredValue(query);
  const listing = useMemo(
    () => pageListing(hosts, doc, shownQuery, openGroupId),
    [hosts, doc, shownQuery, openGroupId],
  );
  const counts = useMemo(() => groupCounts(hosts, doc), [hosts, doc]);
  const groups = doc?.groups ?? [];
  const groupNames = useMemo(() => new Map((doc?.groups ?? []).map((group) => [group.id, group.name])), [doc]);

  // What the menu is for, as it is now; a menu whose host or group went away closes.
  let menuTarget: { kind: 'host'; view: HostView } | { kind: 'group'; group: HostGroup } | null = null;
  if (menu?.target.kind === 'host') {
    const alias = menu.target.alias;
    const host = hosts.find((entry) => entry.alias === alias);
    if (host) menuTarget = { kind: 'host', view: hostView(host, hostMetaOf(doc, alias), sessions.get(alias)) };
  } else if (menu?.target.kind === 'group') {
    const id = menu.target.id;
    const group = groups.find((entry) => entry.id === id);
    if (group) menuTarget = { kind: 'group', group };
  }
  useEffect(() => {
    if (menu !== null && menuTarget === null) setMenu(null);
  }, [menu, menuTarget]);

  // A group that vanishes while open (deleted here or by a sync run) closes by itself.
  useEffect(() => {
    if (openGroupId !== null && listing.openGroup === null) setOpenGroupId(null);
  }, [openGroupId, listing.openGroup]);

  // Switching between cards and rows keeps the host at the top in view, not the list's start.
  const firstShown = useRef<() => string | null>(() => null);
  const startAt = useRef<string | null>(null);
  const setLayout = (next: HostsLayout) => {
    if (next !== layout) startAt.current = firstShown.current();
    setLayoutState(next);
    writeJsonPref(LAYOUT_STORAGE_KEY, next);
  };
  const openGroup = (id: string | null) => {
    setOpenGroupId(id);
    setQuery('');
  };

  let body: ReactNode;
  if (hostsError !== null) {
    body = (
      <div className="hosts-state">
        <ErrorLine error={hostsError} />
        <button type="button" className="button secondary small" onClick={() => void loadHosts()}>
          {t('common.retry')}
        </button>
      </div>
    );
  } else if (unread !== null) {
    body = (
      <div className="hosts-state">
        <strong>{t('hosts.unread.title')}</strong>
        <p className="hint">{t('hosts.unread.text')}</p>
        <button type="button" className="button secondary small" onClick={() => void loadHosts()}>
          {t('common.retry')}
        </button>
      </div>
    );
  } else if (hostList === null) {
    body = (
      <div className="host-grid" aria-busy="true" aria-label={t('hosts.reading')}>
        {[0, 1, 2, 3, 4, 5].map((index) => (
          <div key={index} className="host-card skeleton" aria-hidden="true" />
        ))}
      </div>
    );
  } else if (hosts.length === 0 && groups.length === 0) {
    body = (
      <div className="hosts-empty">
        <h2>{t('hosts.empty.title')}</h2>
        <p className="hint">
          <RichMessage k="hosts.empty.text" values={{ host: <code>Host</code> }} />
        </p>
        <div className="hosts-empty-buttons">
          <button type="button" className="button primary" onClick={() => openHostEditor({ mode: 'new' })}>
            {t('hosts.toolbar.newHost')}
          </button>
          <button type="button" className="button secondary" onClick={() => openConfig()}>
            {t('hosts.toolbar.openConfig')}
          </button>
        </div>
      </div>
    );
  } else {
    let empty: ReactNode = null;
    if (listing.hosts.length === 0) {
      if (listing.searching) {
        empty = (
          <div className="hosts-state">
            <strong>{t('common.nothingFound')}</strong>
            <p className="hint">{t('hosts.noMatches')}</p>
            <button type="button" className="button secondary small" onClick={() => setQuery('')}>
              {t('hosts.resetSearch')}
            </button>
          </div>
        );
      } else if (listing.openGroup) {
        empty = (
          <div className="hosts-state">
            <strong>{t('hosts.emptyGroup')}</strong>
            <p className="hint">{t('hosts.emptyGroupHint', { group: listing.openGroup.name })}</p>
          </div>
        );
      } else {
        empty = <p className="hint hosts-state">{t('hosts.allGrouped')}</p>;
      }
    }
    body = (
      <>
        {listing.openGroup && (
          <nav className="hosts-breadcrumb" aria-label={t('hosts.breadcrumb')}>
            <button type="button" className="link-button" onClick={() => openGroup(null)}>
              {t('hosts.allHosts')}
            </button>
            <span aria-hidden="true">/</span>
            <span aria-current="page">{listing.openGroup.name}</span>
            <button
              type="button"
              className="button ghost small"
              onClick={() => setDialog({ kind: 'group', groupId: listing.openGroup!.id, assign: null })}
            >
              {t('hosts.editGroup')}
            </button>
          </nav>
        )}
        {listing.groups.length > 0 && (
          <section className="hosts-section" aria-labelledby="hosts-groups-heading">
            <h2 id="hosts-groups-heading">
              {t('hosts.groups')} <span className="section-count">{listing.groups.length}</span>
            </h2>
            <div className="host-grid">
              {listing.groups.map((group) => (
                <GroupCard
                  key={group.id}
                  group={group}
                  count={counts.get(group.id) ?? 0}
                  open={() => openGroup(group.id)}
                  menuOpen={menuOn({ kind: 'group', id: group.id })}
                  openMenu={setMenu}
                />
              ))}
            </div>
          </section>
        )}
        <section className="hosts-section" aria-labelledby="hosts-hosts-heading">
          <h2 id="hosts-hosts-heading">
            {listing.searching ? t('hosts.found') : t('hosts.title')}{' '}
            <span className="section-count">{listing.hosts.length}</span>
          </h2>
          {empty ?? (
            <HostsList
              key={layout}
              hosts={listing.hosts}
              layout={layout}
              firstShown={firstShown}
              startAt={startAt}
              doc={doc}
              groupNames={groupNames}
              sessions={sessions}
              menuAlias={menu?.target.kind === 'host' ? menu.target.alias : null}
              openMenu={setMenu}
              head={
                <div className="host-row head" role="row">
                  <span role="columnheader">{t('hosts.columns.host')}</span>
                  <span role="columnheader">{t('hosts.columns.address')}</span>
                  <span role="columnheader">{t('hosts.columns.tags')}</span>
                  <CutText role="columnheader" className="host-cell" tip={t('hosts.columns.groupState')}>
                    {t('hosts.columns.groupState')}
                  </CutText>
                </div>
              }
            />
          )}
        </section>
      </>
    );
  }

  return (
    <div className="hosts-page">
      <Toolbar query={query} setQuery={setQuery} layout={layout} setLayout={setLayout} ask={setDialog} />
      {unread !== null && (
        <div className="warning-box config-unread" role="alert">
          <TriangleAlert size={14} aria-hidden="true" />
          <div>
            <UnreadConfig error={unread} />
          </div>
        </div>
      )}
      {tooLarge !== null && (
        <div className="warning-box config-too-large" role="status">
          <TriangleAlert size={14} aria-hidden="true" />
          <span>{t('hosts.tooLargeToEdit', { reason: t(tooLarge.phrase.key, tooLarge.phrase.values) })}</span>
        </div>
      )}
      {hostList && (hostList.warnings.length > 0 || refused !== null) && (
        <div className="warning-box" role="status">
          <TriangleAlert size={14} aria-hidden="true" />
          <div>
            {refused !== null && (
              <>
                <p>{t('hosts.refusedLines', { count: refused.count })}</p>
                <RefusedLineList save={refused} />
              </>
            )}
            <ul>
              {hostList.problems
                ? hostList.problems
                    .filter((problem) => !(refused !== null && refusedAt.has(problem.line as number)))
                    .map((problem, index) => <ConfigProblem key={index} problem={problem} />)
                : refused === null &&
                  hostList.warnings.map((warning, index) => (
                    <li key={index} data-selectable>
                      {warning}
                    </li>
                  ))}
            </ul>
          </div>
        </div>
      )}
      {metaError !== null && (
        <div className="warning-box" role="alert">
          <div>
            <span data-selectable>{t('hosts.metaError', { error: errorSentence(metaError, t) })}</span>
            <ErrorDetails detail={metaError.detail} />
          </div>
          <button type="button" className="button secondary small" onClick={() => void loadHostsMeta()}>
            {t('common.retry')}
          </button>
        </div>
      )}
      <div className="hosts-body">{body}</div>
      <PageMenu menu={menu} onClose={() => setMenu(null)}>
        {menuTarget?.kind === 'host' && (
          <HostMenuItems view={menuTarget.view} M={DropdownMenu} groups={groups} ask={setDialog} />
        )}
        {menuTarget?.kind === 'group' && (
          <GroupMenuItems
            M={DropdownMenu}
            group={menuTarget.group}
            open={() => openGroup(menuTarget.group.id)}
            ask={setDialog}
          />
        )}
      </PageMenu>
      <HostDialogs request={dialog} hosts={hosts} counts={counts} onClose={() => setDialog(null)} />
    </div>
  );
}
