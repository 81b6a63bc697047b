// The emoji list of the icon picker: the emoji data set in English and Russian, loaded together
// the first time a picker opens (the two modules are large, so they stay out of the page's start),
// kept for the life of the page, and searched in both languages.

export interface EmojiEntry {
  unicode: string;
  // The form that becomes a profile icon: without U+FE0F.
  value: string;
  group: number;
  label: string;
  labelEn: string;
  search: string;
}

// One entry of the data set's compact form.
export interface RawEmoji {
  hexcode: string;
  unicode: string;
  label: string;
  group?: number;
  order?: number;
  tags?: string[];
}

export type EmojiModules = () => Promise<[RawEmoji[], RawEmoji[]]>;

// English first, then Russian.
const dataSetModules: EmojiModules = () =>
  Promise.all([
    import('emojibase-data/en/compact.json').then((module) => module.default as RawEmoji[]),
    import('emojibase-data/ru/compact.json').then((module) => module.default as RawEmoji[]),
  ]);

export const SHOWN_GROUPS = [0, 1, 3, 4, 5, 6, 7, 8, 9] as const;

// The icons offered first, each one code point.
export const SERVER_ICONS = [
  0x1f680, 0x1f5a5, 0x1f4bb, 0x1f427, 0x1f433, 0x2601, 0x1f525, 0x26a1, 0x1f6e0, 0x1f9f0, 0x1f512, 0x1f511, 0x1f310,
  0x1f5c4, 0x1f4e6, 0x1f9ea, 0x1f40d, 0x1f980, 0x1f3e0, 0x1f3e2, 0x2b50, 0x1f7e2, 0x1f7e1, 0x1f534, 0x1f535, 0x1f7e3,
  0x1f7e0, 0x26ab,
].map((code) => String.fromCodePoint(code));

export const withoutVariation = (text: string) => text.replace(/\uFE0F/g, '');

// One code point (after dropping U+FE0F) and no keycap: what Windows Terminal shows as an icon.
export function isSimpleEmoji(text: string): boolean {
  const bare = withoutVariation(text);
  return bare.length >= 1 && bare.length <= 2 && [...bare].length === 1 && !bare.includes('\u20E3');
}

export function buildEmojiEntries(english: readonly RawEmoji[], russian: readonly RawEmoji[]): EmojiEntry[] {
  const ru = new Map(russian.map((entry) => [entry.hexcode, entry]));
  return english
    .filter((entry) => entry.group !== undefined && entry.group !== 2 && isSimpleEmoji(entry.unicode))
    .sort((a, b) => (a.order ?? 0) - (b.order ?? 0))
    .map((entry) => {
      const local = ru.get(entry.hexcode);
      const words = [local?.label, ...(local?.tags ?? []), entry.label, ...(entry.tags ?? [])];
      return {
        unicode: entry.unicode,
        value: withoutVariation(entry.unicode),
        group: entry.group!,
        label: local?.label || entry.label,
        labelEn: entry.label,
        search: words
          .filter((word) => word)
          .join(' ')
          .toLowerCase(),
      };
    });
}

let modules = dataSetModules;
let loading: Promise<EmojiEntry[]> | null = null;

// Once per page life; a failure forgets the attempt, so the next opening tries again.
export function loadEmojiData(): Promise<EmojiEntry[]> {
  loading ??= modules().then(
    ([english, russian]) => buildEmojiEntries(english, russian),
    (failure: unknown) => {
      loading = null;
      throw failure;
    },
  );
  return loading;
}

// For tests: where the data comes from, and a fresh start.
export function setEmojiModules(source: EmojiModules = dataSetModules): void {
  modules = source;
  loading = null;
}

export function filterEmoji(entries: readonly EmojiEntry[], query: string): EmojiEntry[] {
  const needle = query.trim().toLowerCase();
  if (needle === '') return [...entries];
  const bare = withoutVariation(needle);
  const words = needle.split(/\s+/u);
  return entries.filter((entry) => entry.value === bare || words.every((word) => entry.search.includes(word)));
}

// A text the user pasted that may serve as an icon although the list lacks it.
export function customCandidate(query: string): string | null {
  const text = query.trim();
  if (text === '' || /[\p{L}\p{Nd}\s]/u.test(text) || [...text].length > 8) return null;
  return text;
}
