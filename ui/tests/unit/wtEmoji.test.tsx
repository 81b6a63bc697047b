// The icon picker's emoji list on the real emojibase data, and the picker and icon button: recent
// icons, the custom row for pasted emoji, keyboard moves and a failed load tried again.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import english from 'emojibase-data/en/compact.json';
import russian from 'emojibase-data/ru/compact.json';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { setPreference as setLanguage } from '../../src/i18n/locale';
import { EmojiButton, RECENT_EMOJI_KEY, withRecent } from '../../src/wt/EmojiButton';
import {
  buildEmojiEntries,
  filterEmoji,
  isSimpleEmoji,
  setEmojiModules,
  SERVER_ICONS,
  type RawEmoji,
} from '../../src/wt/emoji';
import { EmojiPicker } from '../../src/wt/EmojiPicker';
import { settle } from './settle';

const entries = buildEmojiEntries(english as RawEmoji[], russian as RawEmoji[]);
const values = (list: { value: string }[]) => list.map((entry) => entry.value);

// The picker's behaviour needs only a slice of the data; drawing all of it in jsdom is slow.
const slice = (english as RawEmoji[]).filter(
  (entry) =>
    (entry.order ?? 0) < 40 || SERVER_ICONS.includes(entry.unicode.replace(/\uFE0F/g, '')) || entry.unicode === '🐧',
);

beforeEach(() => {
  act(() => setLanguage('en'));
  window.localStorage.clear();
  setEmojiModules(async () => [slice, russian as RawEmoji[]]);
});
afterEach(() => {
  cleanup();
  setEmojiModules();
});

describe('emoji list on the real data', () => {
  it('keeps simple emoji outside the component group, in data order, with every server icon', () => {
    expect(entries.some((entry) => entry.group === 2)).toBe(false);
    expect(entries.every((entry) => isSimpleEmoji(entry.unicode))).toBe(true);
    expect(values(entries)).not.toContain('#\u20E3');
    expect(values(entries)).not.toContain('\u{1F1FA}\u{1F1F8}');
    const orders = new Map((english as RawEmoji[]).map((entry) => [entry.unicode, entry.order ?? 0]));
    const sequence = entries.map((entry) => orders.get(entry.unicode)!);
    expect(sequence).toEqual([...sequence].sort((a, b) => a - b));
    for (const icon of SERVER_ICONS) expect(values(entries)).toContain(icon);
  });

  it.each<[string, string, string]>([
    ['a Russian word', 'ракета', '🚀'],
    ['an English word', 'Rocket', '🚀'],
    ['two words in both languages', 'red сердце', '❤'],
    ['the pasted emoji with U+FE0F', '❤️', '❤'],
    ['the pasted emoji without it', ' ❤ ', '❤'],
  ])('finds by %s', (_name, query, value) => {
    expect(values(filterEmoji(entries, query))).toContain(value);
  });

  it.each<[string, boolean]>([
    ['🚀', true],
    ['❤️', true],
    ['☁', true],
    ['#️⃣', false],
    ['🇺🇸', false],
    ['👍🏽', false],
    ['', false],
  ])('isSimpleEmoji(%s) is %s', (text, simple) => {
    expect(isSimpleEmoji(text)).toBe(simple);
  });

  it('labels in Russian where the Russian data has the emoji', () => {
    expect(entries.find((entry) => entry.value === '🚀')).toMatchObject({ label: 'ракета', labelEn: 'rocket' });
  });
});

describe('emoji picker and icon button', () => {
  const search = () => screen.getByRole('searchbox', { name: 'Search emoji' });

  it('moves a picked icon to the front of the recent list, keeping at most 18', () => {
    const eighteen = Array.from({ length: 18 }, (_, i) => String.fromCodePoint(0x1f600 + i));
    expect(withRecent(eighteen, eighteen[17])).toEqual([eighteen[17], ...eighteen.slice(0, 17)]);
    const withNew = withRecent(eighteen, '🚀');
    expect(withNew).toHaveLength(18);
    expect(withNew.slice(0, 2)).toEqual(['🚀', eighteen[0]]);
    expect(withNew).not.toContain(eighteen[17]);
  });

  it('picks through the button, writes the recent list and shows it first on the next opening', async () => {
    window.localStorage.setItem(RECENT_EMOJI_KEY, JSON.stringify(['🐧', 'not an emoji']));
    const change = vi.fn();
    const { rerender } = render(<EmojiButton value={null} change={change} />);
    fireEvent.click(screen.getByRole('button', { name: 'Choose an icon' }));
    await settle();
    const recent = (await screen.findByText('Recent')).closest('section')!;
    expect(
      within(recent)
        .getAllByRole('button')
        .map((item) => item.textContent),
    ).toEqual(['🐧']);
    fireEvent.change(search(), { target: { value: 'rocket' } });
    fireEvent.keyDown(search(), { key: 'Enter' });
    expect(change).toHaveBeenLastCalledWith('🚀');
    expect(JSON.parse(window.localStorage.getItem(RECENT_EMOJI_KEY)!)).toEqual(['🚀', '🐧', 'not an emoji']);
    expect(screen.queryByRole('searchbox')).toBeNull();
    rerender(<EmojiButton value="🚀" change={change} />);
    fireEvent.click(screen.getByRole('button', { name: 'No icon' }));
    expect(change).toHaveBeenLastCalledWith(null);
  });

  it.each<[string, string, string | null]>([
    ['a letter', 'a', null],
    ['a digit', '7', null],
    ['a flag the list lacks', '🇺🇸', 'A composite emoji — Windows Terminal may not show it.'],
    ['a simple emoji the list lacks', '\u{1FAE8}', 'Not in the list, but it works.'],
    ['one the list has', '🚀', null],
  ])('custom row for %s', async (_name, query, message) => {
    const pick = vi.fn();
    setEmojiModules(async () => [slice.filter((entry) => entry.unicode !== '\u{1FAE8}'), russian as RawEmoji[]]);
    render(<EmojiPicker recent={[]} pick={pick} />);
    await settle();
    fireEvent.change(search(), { target: { value: query } });
    const use = screen.queryByRole('button', { name: 'Use' });
    expect(use !== null).toBe(message !== null);
    if (message === null) return;
    expect(screen.getByText(message)).toBeTruthy();
    fireEvent.click(use!);
    expect(pick).toHaveBeenCalledWith(query);
  });

  it('shows the load alert and tries again on the next opening', async () => {
    const modules = vi.fn().mockRejectedValueOnce(new Error('chunk failed')).mockResolvedValue([slice, russian]);
    setEmojiModules(modules);
    const { unmount } = render(<EmojiPicker recent={[]} pick={() => {}} />);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(
      'Could not load the emoji list. Paste an emoji into the search field.',
    );
    fireEvent.change(search(), { target: { value: '🇺🇸' } });
    expect(screen.getByRole('button', { name: 'Use' })).toBeTruthy();
    unmount();
    render(<EmojiPicker recent={[]} pick={() => {}} />);
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('For servers')).toBeTruthy();
    expect(modules).toHaveBeenCalledTimes(2);
  });

  it('moves over all sections with the arrows, by nine rows, and back up into the search field', async () => {
    render(<EmojiPicker recent={['🐧']} pick={() => {}} />);
    await settle();
    fireEvent.keyDown(search(), { key: 'ArrowDown' });
    const items = screen.getAllByRole('button').filter((item) => item.hasAttribute('data-index'));
    expect(document.activeElement).toBe(items[0]);
    fireEvent.keyDown(items[0], { key: 'ArrowRight' });
    expect(document.activeElement?.textContent).toBe('🚀');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(items[10]);
    expect(items.filter((item) => item.tabIndex === 0)).toEqual([items[10]]);
    fireEvent.keyDown(document.activeElement!, { key: 'End' });
    expect(document.activeElement).toBe(items.at(-1));
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight' });
    expect(document.activeElement).toBe(items.at(-1));
    fireEvent.keyDown(document.activeElement!, { key: 'Home' });
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(search());
  });
});
