// The Appearance section: language, theme, accent, a preview of the result and the system
// notifications switch. Theme and accent are stored on this computer only.
import { Check } from 'lucide-react';
import { RadioGroup } from 'radix-ui';
import type { ReactNode } from 'react';

import { languageNames, useLanguage } from '../i18n/locale';
import { useT } from '../i18n/lookup';
import { OsMark } from '../components/OsMark';
import { ACCENTS, useAppearance, type ThemePreference } from '../lib/theme';
import { LanguageChoice } from './LanguageChoice';
import { NotificationsBlock } from './NotificationsBlock';
import { SectionHeader } from '../components/SectionHeader';

const THEME_CARDS: readonly ThemePreference[] = ['light', 'dark', 'system'];

// A small drawing of the window: chrome, navigation column and four cards, each with a square
// in the accent colour.
function WindowDrawing({ dark }: { dark: boolean }) {
  return (
    <div className={`window-drawing ${dark ? 'drawing-dark' : 'drawing-light'}`} aria-hidden="true">
      <div className="drawing-chrome" />
      <div className="drawing-body">
        <div className="drawing-nav" />
        <div className="drawing-cards">
          {[0, 1, 2, 3].map((card) => (
            <div key={card} className="drawing-card">
              <span className="drawing-swatch" />
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}

function ThemeDrawing({ preference }: { preference: ThemePreference }) {
  if (preference !== 'system') return <WindowDrawing dark={preference === 'dark'} />;
  return (
    <div className="split-drawing">
      <div className="split-half left">
        <WindowDrawing dark={false} />
      </div>
      <div className="split-half right">
        <WindowDrawing dark />
      </div>
    </div>
  );
}

// An inert miniature of the interface in the current theme and accent.
function Preview() {
  const t = useT();
  const tiles = [
    { alias: 'prod-1', os: 'ubuntu', subtitle: 'api, prod', selected: true },
    { alias: 'backup', os: 'debian', subtitle: 'ssh', selected: false },
  ];
  return (
    <div className="appearance-preview" inert aria-hidden="true">
      <div className="preview-titlebar">
        <span className="preview-tab selected">{t('shell.connections')}</span>
        <span className="preview-tab">{t('shell.sftp')}</span>
      </div>
      <div className="preview-body">
        <div className="preview-nav">
          <span className="preview-nav-item selected">{t('connections.nav.hosts')}</span>
          <span className="preview-nav-item">{t('connections.nav.keychain')}</span>
        </div>
        <div className="preview-main">
          <div className="preview-tiles">
            {tiles.map((tile) => (
              <div key={tile.alias} className={`preview-tile${tile.selected ? ' selected' : ''}`}>
                <OsMark os={tile.os} />
                <div>
                  <div className="preview-tile-name">{tile.alias}</div>
                  <div className="preview-tile-sub">{tile.subtitle}</div>
                </div>
              </div>
            ))}
          </div>
          <div className="preview-controls">
            <span className="button primary small">{t('settings.appearance.previewConnect')}</span>
            <span className="preview-switch-row">
              <span className="switch" data-state="checked">
                <span className="switch-thumb" data-state="checked" />
              </span>
              {t('settings.appearance.previewSwitch')}
            </span>
            <span className="badge brand">{t('sync.itemStatus.synced.label')}</span>
          </div>
        </div>
      </div>
    </div>
  );
}

// A heading with the current choice at its right, over a radio group it names: arrows move
// through the group, wrapping at the ends, and select what they reach.
function ChoiceBlock<T extends string>(props: {
  id: string;
  title: string;
  shown: string;
  className: string;
  value: T;
  onChange: (value: T) => void;
  children: ReactNode;
}) {
  return (
    <section className="settings-block">
      <div className="block-head">
        <h3 id={props.id}>{props.title}</h3>
        <span className="block-value">{props.shown}</span>
      </div>
      <RadioGroup.Root
        className={props.className}
        aria-labelledby={props.id}
        value={props.value}
        onValueChange={(value) => props.onChange(value as T)}
      >
        {props.children}
      </RadioGroup.Root>
    </section>
  );
}

export function AppearanceSection() {
  const t = useT();
  const language = useLanguage();
  const { preference, accent, setPreference, setAccent } = useAppearance();
  return (
    <>
      <SectionHeader title={t('settings.sections.appearance')} description={t('settings.appearance.description')} />
      <section className="settings-block">
        <div className="block-head">
          <h3>{t('settings.appearance.language')}</h3>
          <span className="block-value">{languageNames[language]}</span>
        </div>
        <LanguageChoice />
        <p className="hint">{t('settings.appearance.languageHint')}</p>
      </section>
      <ChoiceBlock
        id="theme-heading"
        title={t('settings.appearance.theme')}
        shown={t(`theme.${preference}`)}
        className="theme-cards"
        value={preference}
        onChange={setPreference}
      >
        {THEME_CARDS.map((card) => (
          <RadioGroup.Item key={card} value={card} className="theme-card" aria-label={t(`theme.${card}`)}>
            <ThemeDrawing preference={card} />
            <span className="theme-card-name">
              {t(`theme.${card}`)}
              {preference === card && <Check size={14} aria-hidden="true" />}
            </span>
          </RadioGroup.Item>
        ))}
      </ChoiceBlock>
      <ChoiceBlock
        id="accent-heading"
        title={t('theme.accent')}
        shown={t(`theme.accents.${accent}`)}
        className="accent-swatches"
        value={accent}
        onChange={setAccent}
      >
        {ACCENTS.map((id) => (
          <RadioGroup.Item
            key={id}
            value={id}
            className="accent-swatch"
            data-swatch={id}
            aria-label={t(`theme.accents.${id}`)}
            title={t(`theme.accents.${id}`)}
          >
            {accent === id && <Check size={14} aria-hidden="true" />}
          </RadioGroup.Item>
        ))}
      </ChoiceBlock>
      <section className="settings-block">
        <h3>{t('settings.appearance.preview')}</h3>
        <Preview />
        <p className="hint">{t('settings.appearance.terminalNote')}</p>
      </section>
      <NotificationsBlock />
    </>
  );
}
