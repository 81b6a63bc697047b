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
