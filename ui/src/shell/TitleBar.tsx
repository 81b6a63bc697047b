// The title bar the page draws itself: logo, the tab list, the theme button, the main menu and,
// with custom window chrome, the window buttons and drag areas.
import { Monitor, Moon, Sun } from 'lucide-react';
import { useRef, useState, type KeyboardEvent } from 'react';

import { Tip } from '../components/Tip';
import { useT } from '../i18n/lookup';
import { useAppearance, type ThemePreference } from '../lib/theme';
import { showView, useWorkspace, type View } from '../lib/workspace';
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
  selected: boolean;
  activate: () => void;
}

// One tab list for the view tabs and the terminal tabs: only the selected tab is reached with
// Tab (the first when none is selected); arrows, Home and End move to a tab and activate it.
function TabList({ tabs, label, drag }: { tabs: readonly TabItem[]; label: string; drag: boolean }) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const selected = tabs.findIndex((tab) => tab.selected);
  const tabbable = selected === -1 ? 0 : selected;
  const onKeyDown = (event: KeyboardEvent, index: number) => {
    const target = tabKeyTarget(event.key, index, tabs.length);
    if (target === null) return;
    event.preventDefault();
    refs.current[target]?.focus();
    tabs[target].activate();
  };
  return (
    <div className="tab-list" role="tablist" aria-label={label} {...dragArea(drag)}>
      {tabs.map((tab, index) => (
        <button
          key={tab.id}
          ref={(element) => {
            refs.current[index] = element;
          }}
          type="button"
          role="tab"
          className="view-tab"
          aria-selected={tab.selected}
          tabIndex={index === tabbable ? 0 : -1}
          onClick={tab.activate}
          onKeyDown={(event) => onKeyDown(event, index)}
        >
          {tab.label}
        </button>
      ))}
    </div>
  );
}

const VIEW_TABS: readonly { view: View; key: string }[] = [{ view: 'connections', key: 'shell.connections' }];

export function TitleBar({ customChrome }: { customChrome: boolean }) {
  const t = useT();
  const view = useWorkspace((state) => state.view);
  const { preference, cycle } = useAppearance();
  const [aboutOpen, setAboutOpen] = useState(false);
  const ThemeIcon = THEME_ICONS[preference];
  const themeLabel = t('theme.current', { theme: t(`theme.${preference}`).toLowerCase() });
  const tabs: TabItem[] = VIEW_TABS.map(({ view: tabView, key }) => ({
    id: tabView,
    label: t(key),
    selected: view === tabView,
    activate: () => showView(tabView),
  }));

  return (
    <header className="title-bar" data-custom-chrome={customChrome || undefined} {...dragArea(customChrome)}>
      <img className="title-logo" src="/logo.png" alt={t('app.name')} title={t('app.name')} draggable={false} {...dragArea(customChrome)} />
      <TabList tabs={tabs} label={t('shell.tabs')} drag={customChrome} />
      <div className="title-stretch" {...dragArea(customChrome)} />
      <Tip text={themeLabel}>
        <button type="button" className="title-button" aria-label={themeLabel} onClick={cycle}>
          <ThemeIcon size={16} aria-hidden="true" />
        </button>
      </Tip>
      <MainMenu onAbout={() => setAboutOpen(true)} />
      <AboutDialog open={aboutOpen} onOpenChange={setAboutOpen} />
      {customChrome && <WindowButtons />}
    </header>
  );
}
