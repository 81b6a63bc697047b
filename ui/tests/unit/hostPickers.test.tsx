// The lists of hosts outside the hosts page with a config of thousands of hosts: each draws only
// the hosts in sight, and keys still reach the far end; the snippet editor's host choice is a
// search over a short list. Also where the focus goes when a dialog closes.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { DropdownMenu, Tooltip } from 'radix-ui';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { DialogCancel, DialogFrame } from '../../src/components/DialogFrame';
import { setPreference as setLanguage } from '../../src/i18n/locale';
import type { Snippet } from '../../src/lib/types';
import { PaneView } from '../../src/files/PaneView';
import { SnippetsPage } from '../../src/pages/SnippetsPage';
import { HostPicker } from '../../src/terminal/HostPicker';
import { Dialog } from 'radix-ui';
import { host } from './hostFixtures';
import { installHost, removeBridges, type FakeBridge } from './fakeBridge';
import { giveListsRoom } from './listLayout';
import { stubResizeObserver } from './resizeObserver';
import { resetPageState } from './pageState';
import { settle } from './settle';

const HOSTS = Array.from({ length: 8000 }, (_, index) => host(`node${String(index).padStart(4, '0')}`));
const hostList = { configPath: '~/.ssh/config', hosts: HOSTS, warnings: [] };

let bridge: FakeBridge;

beforeEach(() => {
  act(() => setLanguage('en'));
  giveListsRoom(320, 600);
  resetPageState({ hosts: hostList as never });
  bridge = installHost().answer('ssh_hosts', () => hostList);
});
afterEach(() => {
  cleanup();
  removeBridges();
});

// The snippets page with one snippet for any host, its Run menu opened from the keyboard.
async function openRunMenu(): Promise<void> {
  const snippet: Snippet = { id: 's1', name: 'status', command: 'uptime', description: '', hosts: [], updatedAt: 1 };
  bridge.answer('snippets_list', () => [snippet]);
  render(
    <Tooltip.Provider>
      <SnippetsPage />
    </Tooltip.Provider>,
  );
  await settle();
  fireEvent.keyDown(screen.getByRole('button', { name: 'Run' }), { key: 'Enter' });
}

describe('host lists of 8,000 hosts', () => {
  it('the terminal picker draws a screenful, and the arrow keys reach the last host and back', async () => {
    render(
      <HostPicker>
        <button type="button">New terminal</button>
      </HostPicker>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'New terminal' }));
    await settle();
    const input = screen.getByRole('textbox', { name: 'Find a host' });
    const drawn = screen.getAllByRole('option');
    expect(drawn.length).toBeGreaterThan(3);
    expect(drawn.length).toBeLessThan(60);
    const highlighted = () => {
      const id = input.getAttribute('aria-activedescendant');
      return id === null ? null : document.getElementById(id)?.querySelector('.host-picker-title')?.textContent;
    };
    expect(highlighted()).toBe('node0000');
    // Up from the first wraps to the last: it is drawn, so the field's pointer to it holds.
    fireEvent.keyDown(input, { key: 'ArrowUp' });
    await settle();
    expect(highlighted()).toBe('node7999');
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    await settle();
    expect(highlighted()).toBe('node0000');
    fireEvent.change(input, { target: { value: 'node79' } });
    await settle();
    expect(screen.getAllByRole('option').map((option) => option.textContent?.slice(0, 8))).toContain('node7900');
    expect(screen.getAllByRole('option').length).toBeLessThan(60);
  });

  it('a snippet’s Run menu draws a screenful of hosts and fits the window', async () => {
    await openRunMenu();
    await settle();
    const menu = screen.getByRole('menu');
    expect(menu.classList.contains('select-menu')).toBe(true);
    const items = within(menu).getAllByRole('menuitem');
    expect(items.map((item) => item.textContent)).toContain('node0000');
    expect(items.length).toBeLessThan(60);
  });

  it.each([
    ['en', /^100 of 8,000 matching hosts shown; .* Checked: 0\.$/, /^The one matching host is shown\. Checked: 0\.$/],
    ['ru', /^Показано 100 из 8\s000 подходящих хостов; .* Отмечено: 0\.$/, /^Показан единственный подходящий хост\. /],
  ] as const)('the snippet editor in %s offers a search over 100 host chips', async (language, full, narrowed) => {
    act(() => setLanguage(language));
    bridge.answer('snippets_list', () => []);
    render(
      <Tooltip.Provider>
        <SnippetsPage />
      </Tooltip.Provider>,
    );
    await settle();
    const dialogButton = screen.getAllByRole('button', { name: language === 'en' ? 'New snippet' : 'Новый сниппет' });
    fireEvent.click(dialogButton[0]);
    const dialog = screen.getByRole('dialog');
    const chips = () => [...dialog.querySelectorAll('.chip')].map((chip) => chip.textContent);
    expect(chips()).toHaveLength(100);
    expect(dialog.querySelector('.field .hint + .search-field + .hint')?.textContent).toMatch(full);
    const search = within(dialog).getByRole('searchbox');
    fireEvent.change(search, { target: { value: 'NODE7999' } });
    expect(chips()).toEqual(['node7999']);
    expect(dialog.querySelector('.search-field + .hint')?.textContent).toMatch(narrowed);
    fireEvent.click(within(dialog).getByRole('button', { name: 'node7999' }));
    fireEvent.change(search, { target: { value: '' } });
    // The chosen host stays chosen when the search moves on, and the count says so.
    expect(dialog.querySelector('.search-field + .hint')?.textContent).toMatch(/(Checked|Отмечено): 1\.$/);
  });
});

// In the real window a drag of a menu's scroll bar that leaves the window takes the focus from the
// page, and the page hears the window's blur while the press lasts: the menu stays open through
// it, and a blur with no press from the menu still closes it.
describe('a host menu dragged out of the window', () => {
  const opened = {
    'a snippet’s Run menu': openRunMenu,
    'the files view’s source picker': async () => {
      stubResizeObserver();
      bridge
        .answer('fs_home', () => '/home/u')
        .answer('fs_volumes', () => [])
        .answer('fs_watch', () => new Promise(() => {}))
        .answer('fs_list', () => ({ path: '/home/u', parent: '/home', entries: [] }));
      render(
        <Tooltip.Provider>
          <PaneView index={0} source={{ kind: 'local' }} onConnectFailure={() => {}} />
        </Tooltip.Provider>,
      );
      await settle();
      fireEvent.keyDown(screen.getByRole('button', { name: 'File source: This computer' }), { key: 'Enter' });
    },
  };
  it.each(Object.entries(opened))('%s stays open while a press from its list lasts', async (_name, open) => {
    await open();
    const menu = await screen.findByRole('menu');
    const focused = vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    fireEvent.pointerDown(menu);
    act(() => void window.dispatchEvent(new Event('blur')));
    await settle();
    expect(screen.queryByRole('menu')).toBe(menu);
    fireEvent.pointerUp(document.body);
    act(() => void window.dispatchEvent(new Event('blur')));
    await settle();
    expect(screen.queryByRole('menu')).toBeNull();
    focused.mockRestore();
  });
});

describe('the focus after a dialog', () => {
  function Opener({ fromMenu }: { fromMenu: boolean }) {
    const [open, setOpen] = useState(false);
    const [dirty, setDirty] = useState(false);
    return (
      <>
        {fromMenu ? (
          <DropdownMenu.Root>
            <DropdownMenu.Trigger>Actions</DropdownMenu.Trigger>
            <DropdownMenu.Portal>
              <DropdownMenu.Content>
                <DropdownMenu.Item onSelect={() => setOpen(true)}>Rename…</DropdownMenu.Item>
              </DropdownMenu.Content>
            </DropdownMenu.Portal>
          </DropdownMenu.Root>
        ) : (
          <button type="button" onClick={() => setOpen(true)}>
            Rename…
          </button>
        )}
        {open && (
          <DialogFrame dirty={dirty} onClose={() => setOpen(false)} aria-describedby={undefined}>
            <Dialog.Title>Rename</Dialog.Title>
            <input aria-label="Name" onChange={() => setDirty(true)} />
            <DialogCancel onClose={() => setOpen(false)}>Cancel</DialogCancel>
          </DialogFrame>
        )}
      </>
    );
  }

  const tick = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

  it('goes back to the button that opened it, and to the field after “Keep editing”', async () => {
    render(<Opener fromMenu={false} />);
    const opener = screen.getByRole('button', { name: 'Rename…' });
    opener.focus();
    fireEvent.click(opener);
    await tick();
    const field = screen.getByRole('textbox', { name: 'Name' });
    field.focus();
    fireEvent.change(field, { target: { value: 'typed' } });
    fireEvent.keyDown(field, { key: 'Escape' });
    await tick();
    fireEvent.click(screen.getByRole('button', { name: 'Keep editing' }));
    await tick();
    expect(document.activeElement).toBe(field);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await tick();
    fireEvent.click(screen.getByRole('button', { name: 'Discard' }));
    await tick();
    expect(screen.queryByRole('textbox', { name: 'Name' })).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('goes back to the menu’s button when it was opened from a menu item', async () => {
    render(<Opener fromMenu />);
    const trigger = screen.getByRole('button', { name: 'Actions' });
    trigger.focus();
    fireEvent.keyDown(trigger, { key: 'Enter' });
    await tick();
    const item = screen.getByRole('menuitem', { name: 'Rename…' });
    item.focus();
    fireEvent.click(item);
    await tick();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await tick();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(trigger);
  });
});
