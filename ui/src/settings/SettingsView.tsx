// The settings view: the navigation column and the chosen section, made anew whenever the section
// changes.
import { Info, Palette, SquareTerminal } from 'lucide-react';
import type { ComponentType } from 'react';

import { useT } from '../i18n/lookup';
import { openSettings, useWorkspace } from '../lib/workspace';
import { AboutSection } from './AboutSection';
import { AppearanceSection } from './AppearanceSection';
import { TerminalSection } from './TerminalSection';

interface SectionEntry {
  id: string;
  icon: typeof Info;
  content: ComponentType;
}

// In the order of the navigation column.
export const SETTINGS_SECTIONS: readonly SectionEntry[] = [
  { id: 'appearance', icon: Palette, content: AppearanceSection },
  { id: 'terminal', icon: SquareTerminal, content: TerminalSection },
  { id: 'about', icon: Info, content: AboutSection },
];

// The section shown for a requested one: an unknown or missing id shows the first.
export function shownSection(requested: string | null): SectionEntry {
  return SETTINGS_SECTIONS.find((section) => section.id === requested) ?? SETTINGS_SECTIONS[0];
}

export function SettingsView() {
  const t = useT();
  const requested = useWorkspace((state) => state.settingsSection);
  const shown = shownSection(requested);
  const Content = shown.content;
  return (
    <div className="settings-view">
      <aside className="settings-nav-column">
        <h1 className="settings-title">{t('settings.title')}</h1>
        <nav aria-label={t('settings.nav')}>
          {SETTINGS_SECTIONS.map(({ id, icon: Icon }) => (
            <button
              key={id}
              type="button"
              className="settings-nav-item"
              aria-current={id === shown.id ? 'page' : undefined}
              onClick={() => openSettings(id)}
            >
              <Icon size={16} aria-hidden="true" />
              {t(`settings.sections.${id}`)}
            </button>
          ))}
        </nav>
      </aside>
      <div className="settings-content">
        <div className="settings-column" key={shown.id} data-section={shown.id}>
          <Content />
        </div>
      </div>
    </div>
  );
}
