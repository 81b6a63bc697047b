// The drop-down whose list the page draws: the list is read from the options when it opens, with
// their groups and the current value marked, a choice reaches the owner as a change of the select,
// and a disabled select opens nothing.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { PageSelect } from '../../src/components/PageSelect';

afterEach(cleanup);

function Scheme({
  disabled = false,
  initial = '',
  changes,
}: {
  disabled?: boolean;
  initial?: string;
  changes: string[];
}) {
  const [value, setValue] = useState(initial);
  return (
    <label>
      Color scheme
      <PageSelect
        value={value}
        disabled={disabled}
        onChange={(event) => {
          changes.push(event.target.value);
          setValue(event.target.value);
        }}
      >
        <option value="">Default</option>
        <optgroup label="Dark">
          <option value="night">Night</option>
          <option value="coal">Coal</option>
        </optgroup>
        <optgroup label="Light">
          <option value="paper">Paper</option>
        </optgroup>
      </PageSelect>
    </label>
  );
}

const select = () => screen.getByRole('combobox', { name: 'Color scheme' }) as HTMLSelectElement;

describe('a drop-down drawn by the page', () => {
  it('lists the options by group, marks the value and passes a choice on as a change', async () => {
    const changes: string[] = [];
    render(<Scheme changes={changes} />);
    fireEvent.pointerDown(select(), { button: 0 });
    const list = await screen.findByRole('menu');
    expect([...list.querySelectorAll('[role="menuitemradio"], .menu-label')].map((item) => item.textContent)).toEqual([
      'Default',
      'Dark',
      'Night',
      'Coal',
      'Light',
      'Paper',
    ]);
    expect(within(list).getByRole('menuitemradio', { name: 'Default' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.click(within(list).getByRole('menuitemradio', { name: 'Coal' }));
    expect(changes).toEqual(['coal']);
    expect(select().value).toBe('coal');
    expect(screen.queryByRole('menu')).toBeNull();

    // Opened again it marks the new value; choosing it again is no change.
    fireEvent.keyDown(select(), { key: 'Enter' });
    const again = await screen.findByRole('menu');
    expect(within(again).getByRole('menuitemradio', { name: 'Coal' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.click(within(again).getByRole('menuitemradio', { name: 'Coal' }));
    expect(changes).toEqual(['coal']);
  });

  // Opened on a value that is not the first option, the list starts there, so Enter on a list the
  // user has not moved keeps the value instead of picking the first option.
  it.each([
    ['Space', { key: ' ' }],
    ['Enter', { key: 'Enter' }],
    ['the down arrow', { key: 'ArrowDown' }],
  ])('opened by %s, starts at the value and keeps it on Enter', async (_, key) => {
    const changes: string[] = [];
    render(<Scheme initial="coal" changes={changes} />);
    fireEvent.keyDown(select(), key);
    const list = await screen.findByRole('menu');
    const coal = within(list).getByRole('menuitemradio', { name: 'Coal' });
    await vi.waitFor(() => expect(document.activeElement).toBe(coal));
    expect(coal.hasAttribute('data-highlighted')).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: 'Enter' });
    await vi.waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
    expect(changes).toEqual([]);
    expect(select().value).toBe('coal');
  });

  // The engine moves a closed select's value with these keys; here none of them changes it: each
  // opens the list, highlighting where the key points, or does nothing, and the key never reaches
  // the engine. Escape then leaves the value as it was.
  it.each<[string, string, string | null]>([
    ['ArrowUp', 'the value', 'Coal'],
    ['PageUp', 'the value', 'Coal'],
    ['PageDown', 'the value', 'Coal'],
    ['Home', 'the first choice', 'Default'],
    ['End', 'the last choice', 'Paper'],
    ['p', 'the first choice the letter starts', 'Paper'],
    ['Z', 'the value, when no choice starts with the letter', 'Coal'],
    ['ArrowLeft', 'nothing', null],
    ['ArrowRight', 'nothing', null],
  ])('%s on the closed list opens it at %s', async (key, _where, highlighted) => {
    const changes: string[] = [];
    render(<Scheme initial="coal" changes={changes} />);
    const press = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    act(() => void select().dispatchEvent(press));
    expect(press.defaultPrevented).toBe(true);
    if (highlighted === null) {
      await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
      expect(screen.queryByRole('menu')).toBeNull();
    } else {
      const item = within(await screen.findByRole('menu')).getByRole('menuitemradio', { name: highlighted });
      await vi.waitFor(() => expect(document.activeElement).toBe(item));
      fireEvent.keyDown(item, { key: 'Escape' });
      await vi.waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
    }
    expect(changes).toEqual([]);
    expect(select().value).toBe('coal');
  });

  it('leaves the save shortcut and the Tab key to the page', () => {
    render(<Scheme changes={[]} />);
    for (const key of [{ key: 's', ctrlKey: true }, { key: 'Tab' }]) {
      const press = new KeyboardEvent('keydown', { ...key, bubbles: true, cancelable: true });
      act(() => void select().dispatchEvent(press));
      expect(press.defaultPrevented).toBe(false);
    }
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('opened by the pointer, highlights the value as well', async () => {
    const changes: string[] = [];
    render(<Scheme initial="paper" changes={changes} />);
    fireEvent.pointerDown(select(), { button: 0 });
    const list = await screen.findByRole('menu');
    const paper = within(list).getByRole('menuitemradio', { name: 'Paper' });
    await vi.waitFor(() => expect(document.activeElement).toBe(paper));
    expect(paper.hasAttribute('data-highlighted')).toBe(true);
    // The arrows go on from there.
    fireEvent.keyDown(paper, { key: 'ArrowUp' });
    const coal = within(list).getByRole('menuitemradio', { name: 'Coal' });
    await vi.waitFor(() => expect(document.activeElement).toBe(coal));
  });

  it('keeps the engine’s own list shut, and opens nothing while disabled', async () => {
    const { rerender } = render(<Scheme changes={[]} />);
    const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
    act(() => void select().dispatchEvent(press));
    expect(press.defaultPrevented).toBe(true);
    rerender(<Scheme disabled changes={[]} />);
    fireEvent.pointerDown(select(), { button: 0 });
    fireEvent.keyDown(select(), { key: 'Enter' });
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(screen.queryByRole('menu')).toBeNull();
  });
});
