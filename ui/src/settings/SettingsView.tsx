// The settings view: the navigation column and the chosen section, made anew whenever the section
// changes.
import { Building2, Info, Palette, RefreshCw, SquareTerminal, UserRound } from 'lucide-react';
import type { ComponentType } from 'react';

import { useT } from '../i18n/lookup';
import { useAccount } from '../account/store';
import { useSync } from '../sync/store';
import { OrgsSection } from '../orgs/OrgsSection';
import { attentionCounts, attentionTotal } from '../sync/text';
import { openSettings } from '../lib/navigation';
import { useNavigation } from '../lib/navigation';
import { SyncSection } from '../sync/SyncSection';
import { availableRelease, useUpdate } from '../update/store';
import { AboutSection } from './AboutSection';
import { AccountSection } from './AccountSection';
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
  { id: 'account', icon: UserRound, content: AccountSection },
  { id: 'sync', icon: RefreshCw, content: SyncSection },
  { id: 'orgs', icon: Building2, content: OrgsSection },
  { id: 'about', icon: Info, content: AboutSection },
];

// The section shown for a requested one: an unknown or missing id shows the first.
export function shownSection(requested: string | null): SectionEntry {
  return SETTINGS_SECTIONS.find((section) => section.id === requested) ?? SETTINGS_SECTIONS[0];
}

// The account entry's hint: a sign-in under way, else an invitation once the account is known to
// be signed out.
function AccountHint() {
  const t = useT();
  const hint = useAccount((state) =>
    state.login !== null ? 'signingIn' : state.view !== null && !state.view.signedIn ? 'signIn' : null,
  );
  if (hint === 'signingIn') return <span className="badge warn nav-hint">{t('settings.hint.signingIn')}</span>;
  if (hint === 'signIn') return <span className="hint nav-hint">{t('settings.hint.signIn')}</span>;
  return null;
}

// The about entry's dot while an update is available.
function AboutHint() {
  const t = useT();
  const available = useUpdate((state) => availableRelease(state) !== null);
  if (!available) return null;
  return <span className="nav-dot brand" role="img" aria-label={t('settings.hint.update')} />;
}

// The sync entry's hint: the items waiting for a decision win over a connection problem.
function SyncHint() {
  const t = useT();
  const waiting = useSync((state) => (state.view ? attentionTotal(attentionCounts(state.view.items)) : 0));
  const status = useSync((state) => state.view?.status);
  if (waiting > 0) {
    return (
      <span className="badge warn nav-hint">
        {waiting}
        <span className="sr-only"> {t('settings.hint.needDecision')}</span>
      </span>
    );
  }
  if (status !== 'offline' && status !== 'error') return null;
  return (
    <span className={`nav-dot ${status}`} title={t(`sync.status.${status}.title`)}>
      <span className="sr-only">{t(`settings.hint.${status}`)}</span>
    </span>
  );
}

const SECTION_HINTS: Readonly<Record<string, ComponentType>> = {
  account: AccountHint,
  sync: SyncHint,
  about: AboutHint,
};

export function SettingsView() {
  const t = useT();
  const requested = useNavigation((state) => state.settingsSection);
  const shown = shownSection(requested);
  const Content = shown.content;
  return (
    <div className="settings-view">
      <aside className="settings-nav-column">
        <h1 className="settings-title">{t('settings.title')}</h1>
        <nav aria-label={t('settings.nav')}>
          {SETTINGS_SECTIONS.map(({ id, icon: Icon }) => {
            const Hint = SECTION_HINTS[id];
            return (
              <button
                key={id}
                type="button"
                className="settings-nav-item"
                aria-current={id === shown.id ? 'page' : undefined}
                onClick={() => openSettings(id)}
              >
                <Icon size={16} aria-hidden="true" />
                {t(`settings.sections.${id}`)}
                {Hint && <Hint />}
              </button>
            );
          })}
        </nav>
      </aside>
      {/* The scrolling region is made anew with its section too, so each section opens at its top. */}
      <div className="settings-content" key={shown.id}>
        <div className="settings-column" data-section={shown.id}>
          <Content />
        </div>
      </div>
    </div>
  );
}
