// The title bar the page draws itself: logo, the tab list, the theme button, the main menu and,
// with custom window chrome, the window buttons and drag areas.
import { Monitor, Moon, Plus, Sun, X } from 'lucide-react';
import { ContextMenu } from 'radix-ui';
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';

import { Overlay } from '../components/Overlay';
import { Tip } from '../components/Tip';
import { HostDot } from '../hosts/HostTile';
import { HostPicker } from '../terminal/HostPicker';
import { useT } from '../i18n/lookup';
import { useAccount } from '../account/store';
import { hostMetaOf, type HostEntry } from '../hosts/helpers';
import { useHostsMeta } from '../hosts/meta';
import { useAppearance, type ThemePreference } from '../lib/theme';
import type { HostMeta } from '../lib/types';
import { activateTerminal, closeTerminal, terminalLabels } from '../terminal/tabs';
import { showView, type View } from '../lib/navigation';
import { useNavigation } from '../lib/navigation';
import { useTerminals } from '../terminal/tabs';
import { useHostList } from '../hosts/store';
import { LookMenuItems } from '../terminal/Appearance';
import { UpdateButton } from '../update/UpdateButton';
import { AboutDialog } from './AboutDialog';
import { MainMenu } from './MainMenu';
import { dragArea, WindowButtons } from './WindowButtons';

const THEME_ICONS: Record<ThemePreference, typeof Sun> = { system: Monitor, light: Sun, dark: Moon };

// The tab a key moves to from `index` among `count` tabs, wrapping at the ends; null for keys the
// tab list does not handle.
export function tabKeyTarget(key: string, index: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowLeft':
      return (index - 1 + count) % count;
    case 'ArrowRight':
      return (index + 1) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

export interface TabItem {
  id: string;
  label: string;
  // A mark drawn before the label.
  mark?: string;
  selected: boolean;
  activate: () => void;
}

export interface TerminalTabItem extends TabItem {
  host: HostEntry | null;
  meta: HostMeta;
  close: () => void;
}

// Scrolls the strip sideways by a plain wheel turn; React's wheel listener is passive, so the
// page would scroll instead.
function useSidewaysWheel(strip: HTMLDivElement | null): void {
  useEffect(() => {
    if (!strip) return;
    const onWheel = (event: WheelEvent) => {
      if (event.deltaX !== 0 || event.deltaY === 0) return;
      event.preventDefault();
      strip.scrollLeft += event.deltaY;
    };
    strip.addEventListener('wheel', onWheel, { passive: false });
    return () => strip.removeEventListener('wheel', onWheel);
  }, [strip]);
}

// One tab list for the view tabs and the terminal tabs: only the selected tab is reached with
// Tab (the first when none is selected); arrows, Home and End move to a tab and activate it.
function TabList({
  tabs,
  terminals,
  label,
  drag,
  closeLabel,
}: {
  tabs: readonly TabItem[];
  terminals: readonly TerminalTabItem[];
  label: string;
  drag: boolean;
  closeLabel: (label: string) => string;
}) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const [strip, setStrip] = useState<HTMLDivElement | null>(null);
  useSidewaysWheel(strip);
  const all = [...tabs, ...terminals];
  const selected = all.findIndex((tab) => tab.selected);
  const tabbable = selected === -1 ? 0 : selected;
  const onKeyDown = (event: KeyboardEvent, index: number) => {
    const target = tabKeyTarget(event.key, index, all.length);
    if (target === null) return;
    event.preventDefault();
    refs.current[target]?.focus();
    all[target].activate();
  };
  const tabProps = (tab: TabItem, index: number) => ({
    ref: (element: HTMLButtonElement | null) => {
      refs.current[index] = element;
    },
    type: 'button' as const,
    role: 'tab',
    'aria-selected': tab.selected,
    tabIndex: index === tabbable ? 0 : -1,
    onClick: tab.activate,
    onKeyDown: (event: KeyboardEvent) => onKeyDown(event, index),
  });
  // The selected terminal tab comes into view whenever it changes.
  const selectedTerminal = terminals.find((tab) => tab.selected)?.id ?? null;
  useEffect(() => {
    if (!strip || selectedTerminal === null) return;
    const element = [...strip.querySelectorAll<HTMLElement>('[data-tab-key]')].find(
      (entry) => entry.dataset.tabKey === selectedTerminal,
    );
    element?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [strip, selectedTerminal]);
  return (
    <div className="tab-list" role="tablist" aria-label={label} {...dragArea(drag)}>
      {tabs.map((tab, index) => (
        <button key={tab.id} className="view-tab" {...tabProps(tab, index)}>
          {tab.mark && <img className="tab-mark" src={tab.mark} alt="" draggable={false} />}
          {tab.label}
        </button>
      ))}
      {terminals.length > 0 && <span className="tab-separator" role="separator" {...dragArea(drag)} />}
      {terminals.length > 0 && (
        <div className="terminal-strip" ref={setStrip} {...dragArea(drag)}>
          {terminals.map((tab, offset) => (
            <ContextMenu.Root key={tab.id}>
              <ContextMenu.Trigger asChild>
                <span
                  className="terminal-tab"
                  data-tab-key={tab.id}
                  data-selected={tab.selected || undefined}
                  onAuxClick={(event) => {
                    if (event.button === 1) tab.close();
                  }}
                  onMouseDown={(event) => {
                    // A middle press would start the browser's autoscroll.
                    if (event.button === 1) event.preventDefault();
                  }}
                >
                  <button className="view-tab terminal-tab-button" {...tabProps(tab, tabs.length + offset)}>
                    <HostDot host={tab.host} meta={tab.meta} />
                    {tab.label}
                  </button>
                  <button
                    type="button"
                    className="icon-button small terminal-tab-close"
                    tabIndex={-1}
                    aria-label={closeLabel(tab.label)}
                    title={closeLabel(tab.label)}
                    onClick={tab.close}
                  >
                    <X size={12} aria-hidden="true" />
                  </button>
                </span>
              </ContextMenu.Trigger>
              <ContextMenu.Portal>
                <ContextMenu.Content className="menu">
                  <Overlay />
                  <LookMenuItems tabKey={tab.id} withSeparator={false} />
                </ContextMenu.Content>
              </ContextMenu.Portal>
            </ContextMenu.Root>
          ))}
        </div>
      )}
    </div>
  );
}

const VIEW_TABS: readonly { view: View; key: string; mark?: string }[] = [
  { view: 'connections', key: 'shell.connections' },
  { view: 'sftp', key: 'shell.sftp' },
  // Only while signed in.
  { view: 'platform', key: 'app.platform', mark: '/logo.png' },
];

export function TitleBar({ customChrome }: { customChrome: boolean }) {
  const t = useT();
  const view = useNavigation((state) => state.view);
  const { preference, cycle } = useAppearance();
  const [aboutOpen, setAboutOpen] = useState(false);
  const ThemeIcon = THEME_ICONS[preference];
  const themeLabel = t('theme.current', { theme: t(`theme.${preference}`).toLowerCase() });
  const signedIn = useAccount((state) => state.view?.signedIn === true);
  const tabs: TabItem[] = VIEW_TABS.filter((tab) => signedIn || tab.view !== 'platform').map(
    ({ view: tabView, key, mark }) => ({
      id: tabView,
      label: t(key),
      mark,
      selected: view === tabView,
      activate: () => showView(tabView),
    }),
  );
  const terminals = useTerminals((state) => state.terminals);
  const activeTerminal = useTerminals((state) => state.activeTerminal);
  const hostList = useHostList((state) => state.hosts);
  const doc = useHostsMeta((state) => state.doc);
  const labels = terminalLabels(terminals);
  const terminalTabs: TerminalTabItem[] = terminals.map((tab) => ({
    id: tab.key,
    label: labels.get(tab.key) ?? tab.alias,
    selected: view === 'terminal' && tab.key === activeTerminal,
    activate: () => activateTerminal(tab.key),
    close: () => closeTerminal(tab.key),
    host: hostList?.hosts.find((host) => host.alias === tab.alias) ?? null,
    meta: hostMetaOf(doc, tab.alias),
  }));
  const newTerminal = t('shell.newTerminal');

  return (
    <header className="title-bar" data-custom-chrome={customChrome || undefined} {...dragArea(customChrome)}>
      <img
        className="title-logo"
        src="/logo.png"
        alt={t('app.name')}
        title={t('app.name')}
        draggable={false}
        {...dragArea(customChrome)}
      />
      <TabList
        tabs={tabs}
        terminals={terminalTabs}
        label={t('shell.tabs')}
        drag={customChrome}
        closeLabel={(label) => t('shell.closeTerminal', { label })}
      />
      <HostPicker>
        <button type="button" className="title-button" aria-label={newTerminal} title={newTerminal}>
          <Plus size={16} aria-hidden="true" />
        </button>
      </HostPicker>
      <div className="title-stretch" {...dragArea(customChrome)} />
      <Tip text={themeLabel}>
        <button type="button" className="title-button" aria-label={themeLabel} onClick={cycle}>
          <ThemeIcon size={16} aria-hidden="true" />
        </button>
      </Tip>
      <UpdateButton />
      <MainMenu onAbout={() => setAboutOpen(true)} />
      <AboutDialog open={aboutOpen} onOpenChange={setAboutOpen} />
      {customChrome && <WindowButtons />}
    </header>
  );
}
