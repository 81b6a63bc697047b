// The icon picker: search in Russian and English, the recent and suggested icons, the emoji
// groups, and a row for a pasted emoji the list lacks. The items of every shown section form one
// keyboard sequence with a single tab stop.
import { Loader2 } from 'lucide-react';
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';

import { useT } from '../i18n/lookup';
import { useLanguage } from '../i18n/locale';
import {
  customCandidate,
  filterEmoji,
  isSimpleEmoji,
  loadEmojiData,
  SERVER_ICONS,
  SHOWN_GROUPS,
  withoutVariation,
  type EmojiEntry,
} from './emoji';

const COLUMNS = 9;

type Loaded = { state: 'loading' } | { state: 'failed' } | { state: 'ready'; entries: EmojiEntry[] };

interface Section {
  title: string;
  items: EmojiEntry[];
}

function useEmojiData(): Loaded {
  const [loaded, setLoaded] = useState<Loaded>({ state: 'loading' });
  useEffect(() => {
    let live = true;
    loadEmojiData().then(
      (entries) => live && setLoaded({ state: 'ready', entries }),
      () => live && setLoaded({ state: 'failed' }),
    );
    return () => {
      live = false;
    };
  }, []);
  return loaded;
}

function sectionsOf(
  entries: readonly EmojiEntry[],
  query: string,
  recent: readonly string[],
  t: (key: string) => string,
): Section[] {
  if (query.trim() !== '') return [{ title: t('wt.emoji.found'), items: filterEmoji(entries, query) }];
  const byValue = new Map(entries.map((entry) => [entry.value, entry]));
  const pick = (values: readonly string[]) => values.flatMap((value) => byValue.get(value) ?? []);
  const sections: Section[] = [
    { title: t('wt.emoji.recent'), items: pick(recent) },
    { title: t('wt.emoji.suggested'), items: pick(SERVER_ICONS) },
    ...SHOWN_GROUPS.map((group) => ({
      title: t(`wt.emoji.groups.g${group}`),
      items: entries.filter((entry) => entry.group === group),
    })),
  ];
  return sections.filter((section) => section.items.length > 0);
}

export function EmojiPicker({ recent, pick }: { recent: readonly string[]; pick: (value: string) => void }) {
  const t = useT();
  const language = useLanguage();
  const loaded = useEmojiData();
  const [query, setQuery] = useState('');
  const [position, setPosition] = useState(0);
  const search = useRef<HTMLInputElement>(null);
  const grid = useRef<HTMLDivElement>(null);
  const entries = loaded.state === 'ready' ? loaded.entries : [];
  const sections = sectionsOf(entries, query, recent, t);
  const sequence = sections.flatMap((section) => section.items);
  const custom = customCandidate(query);
  const customShown = custom !== null && !sequence.some((entry) => entry.value === withoutVariation(custom));
  const choose = (value: string) => pick(withoutVariation(value));

  useEffect(() => search.current?.focus(), []);

  const focusItem = (index: number) => {
    const next = Math.max(0, Math.min(sequence.length - 1, index));
    setPosition(next);
    grid.current?.querySelector<HTMLButtonElement>(`[data-index="${next}"]`)?.focus();
  };
  const onGridKey = (event: KeyboardEvent) => {
    const moves: Record<string, number> = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: COLUMNS, ArrowUp: -COLUMNS };
    if (event.key === 'ArrowUp' && position < COLUMNS) {
      event.preventDefault();
      search.current?.focus();
    } else if (event.key in moves) {
      event.preventDefault();
      focusItem(position + moves[event.key]);
    } else if (event.key === 'Home' || event.key === 'End') {
      event.preventDefault();
      focusItem(event.key === 'Home' ? 0 : sequence.length - 1);
    }
  };
  const onSearchKey = (event: KeyboardEvent) => {
    if (event.key === 'ArrowDown' && sequence.length > 0) {
      event.preventDefault();
      focusItem(0);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      if (sequence.length > 0) choose(sequence[0].unicode);
    }
  };

  let content;
  if (loaded.state === 'loading') {
    content = (
      <p className="hint emoji-state">
        <Loader2 size={14} className="spinner" aria-hidden="true" /> {t('common.loading')}
      </p>
    );
  } else if (loaded.state === 'failed') {
    content = (
      <p className="error-line emoji-state" role="alert">
        {t('wt.emoji.loadFailed')}
      </p>
    );
  } else if (sequence.length === 0 && !customShown) {
    content = <p className="hint emoji-state">{t('common.nothingFound')}</p>;
  } else {
    let index = 0;
    content = sections.map((section) => (
      <section key={section.title} className="emoji-section">
        <h3>{section.title}</h3>
        <div className="emoji-items" style={{ gridTemplateColumns: `repeat(${COLUMNS}, 1fr)` }}>
          {section.items.map((entry) => {
            const at = index++;
            const label = language === 'ru' ? entry.label : entry.labelEn;
            return (
              <button
                key={entry.unicode}
                type="button"
                className="emoji-item"
                data-index={at}
                tabIndex={at === position ? 0 : -1}
                title={label}
                aria-label={label}
                onFocus={() => setPosition(at)}
                onClick={() => choose(entry.unicode)}
              >
                {entry.unicode}
              </button>
            );
          })}
        </div>
      </section>
    ));
  }

  return (
    <div className="emoji-picker">
      <input
        ref={search}
        type="search"
        aria-label={t('wt.emoji.search')}
        placeholder={t('wt.emoji.searchPlaceholder')}
        value={query}
        onChange={(event) => {
          setQuery(event.target.value);
          setPosition(0);
        }}
        onKeyDown={onSearchKey}
      />
      {customShown && (
        <div className="emoji-custom">
          <span className="emoji-custom-value">{custom}</span>
          <span className={isSimpleEmoji(custom) ? 'hint' : 'hint warn'}>
            {isSimpleEmoji(custom) ? t('wt.emoji.customOk') : t('wt.emoji.customWarn')}
          </span>
          <button type="button" className="button secondary small" onClick={() => choose(custom)}>
            {t('wt.emoji.take')}
          </button>
        </div>
      )}
      <div ref={grid} className="emoji-grid" role="group" aria-label={t('wt.emoji.label')} onKeyDown={onGridKey}>
        {content}
      </div>
      <p className="hint emoji-footer">{t('wt.emoji.footer')}</p>
    </div>
  );
}
