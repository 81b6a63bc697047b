// Windows Terminal in the connections view: the navigation entry, the stored page, the one load
// when the view is made and the hosts page's menu entries, on Windows and on Linux.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ConnectionsView } from '../../src/pages/ConnectionsView';
import { PAGE_STORAGE_KEY } from '../../src/connections/pages';
import { setPreference as setLanguage } from '../../src/i18n/locale';
import { hostsMetaStore } from '../../src/hosts/meta';
import { currentNotices, dismissNotice } from '../../src/lib/notices';
import type { Platform } from '../../src/lib/platform';
import type { WtState } from '../../src/lib/types';
import { resetPageState } from './pageState';
import { initialWtStore, wtStore } from '../../src/wt/store';
// The view loads these with the page's first showing; loaded here, that load needs no transform.
import '../../src/wt/WtPage';
import '../../src/wt/WtProfileEditor';
import { installHost, removeBridges, type FakeBridge } from './fakeBridge';
import { host } from './hostFixtures';
import { wtProfile, wtState } from './wtFixtures';
import { giveListsRoom } from './listLayout';
import { stubResizeObserver } from './resizeObserver';
import { settle } from './settle';

const agent = vi.hoisted(() => ({ platform: 'windows' as Platform }));
vi.mock('../../src/lib/platform', async (original) => ({
  ...(await original<typeof import('../../src/lib/platform')>()),
  get platform() {
    return agent.platform;
  },
}));

// Drawing whole views with their dialogs in jsdom takes seconds on a busy machine; time is not
// what these tests check.
vi.setConfig({ testTimeout: 30_000 });

let bridge: FakeBridge;
const wtCalls = () => bridge.calls.filter((call) => call.command.startsWith('wt_'));

function renderView(answer: (() => WtState) | null) {
  if (answer) bridge.answer('wt_state', answer);
  else bridge.answer('wt_state', () => new Promise(() => {}));
  resetPageState({ hosts: { configPath: '~/.ssh/config', hosts: [host('web'), host('db')], warnings: [] } as never });
  hostsMetaStore.set({ doc: null, error: null });
  return render(<ConnectionsView />);
}

async function menuOf(alias: string) {
  fireEvent.keyDown(screen.getByRole('button', { name: `More actions for ${alias}` }), { key: 'Enter' });
  return screen.findByRole('menu');
}

beforeEach(() => {
  act(() => setLanguage('en'));
  bridge = installHost();
  wtStore.set(initialWtStore());
  window.localStorage.clear();
  window.localStorage.setItem(PAGE_STORAGE_KEY, JSON.stringify('wt'));
  stubResizeObserver();
  giveListsRoom();
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  removeBridges();
  for (const notice of currentNotices()) dismissNotice(notice.id);
});

describe('on Linux', () => {
  beforeEach(() => {
    agent.platform = 'linux';
  });

  it('lists no Windows Terminal entry, opens a stored "wt" as hosts and sends no wt command', async () => {
    renderView(() => wtState());
    await settle();
    const nav = screen.getByRole('navigation');
    expect(within(nav).queryByRole('button', { name: 'Windows Terminal' })).toBeNull();
    expect(within(nav).getByRole('button', { name: 'Hosts' }).getAttribute('aria-current')).toBe('page');
    const menu = await menuOf('web');
    expect(within(menu).queryByText(/Windows Terminal/)).toBeNull();
    expect(wtCalls()).toEqual([]);
  });
});

describe('on Windows', () => {
  beforeEach(() => {
    agent.platform = 'windows';
  });

  it('opens a stored "wt" on the page and loads the state once, whatever page shows', async () => {
    renderView(() => wtState({ profiles: [wtProfile('web')] }));
    await settle();
    // The page's code loads with its first showing.
    expect(await screen.findByRole('heading', { name: 'Windows Terminal' })).toBeTruthy();
    expect(document.querySelector('[data-profile="web"]')).not.toBeNull();
    fireEvent.click(within(screen.getByRole('navigation')).getByRole('button', { name: 'Hosts' }));
    fireEvent.click(within(screen.getByRole('navigation')).getByRole('button', { name: 'Windows Terminal' }));
    await settle();
    expect(wtCalls().map((call) => call.command)).toEqual(['wt_state']);
  });

  it('disables the menu entries until the state is loaded', async () => {
    window.localStorage.clear();
    renderView(null);
    const menu = await menuOf('web');
    expect(within(menu).queryByText('Open in Windows Terminal')).toBeNull();
    expect(
      within(menu).getByRole('menuitem', { name: 'Create Windows Terminal profile…' }).getAttribute('aria-disabled'),
    ).toBe('true');
  });

  it.each<[string, string | null, boolean]>([
    ['with wt.exe', 'C:\\wt.exe', false],
    ['without wt.exe', null, true],
  ])(
    'offers to open a host with a profile %s, and to create one for a host without',
    async (_name, wtPath, disabled) => {
      window.localStorage.clear();
      renderView(() => wtState({ wtPath, profiles: [wtProfile('web-1', { host: 'web' })] }));
      await settle();
      let menu = await menuOf('web');
      expect(
        within(menu).getByRole('menuitem', { name: 'Open in Windows Terminal' }).hasAttribute('aria-disabled'),
      ).toBe(disabled);
      expect(within(menu).getByRole('menuitem', { name: 'Windows Terminal profile…' })).toBeTruthy();
      fireEvent.keyDown(menu, { key: 'Escape' });
      menu = await menuOf('db');
      expect(within(menu).queryByText('Open in Windows Terminal')).toBeNull();
      fireEvent.click(within(menu).getByRole('menuitem', { name: 'Create Windows Terminal profile…' }));
      const dialog = await screen.findByRole('dialog');
      expect(within(dialog).getByText('New Windows Terminal profile')).toBeTruthy();
      expect((within(dialog).getByLabelText('Host') as HTMLSelectElement).value).toBe('db');
    },
  );

  it('turns a failed opening from the menu into an error notice, and edits the profile', async () => {
    window.localStorage.clear();
    renderView(() => wtState({ profiles: [wtProfile('web-1', { name: 'Web box', host: 'web' })] }));
    bridge.answer('wt_open', () => {
      throw { kind: 'other', message: 'wt.exe was not found: install Windows Terminal from the Microsoft Store' };
    });
    await settle();
    fireEvent.click(within(await menuOf('web')).getByRole('menuitem', { name: 'Open in Windows Terminal' }));
    await settle();
    expect(bridge.calls.at(-1)).toEqual({ command: 'wt_open', args: { id: 'web-1' } });
    expect(currentNotices().map((notice) => [notice.tone, notice.text, notice.detail])).toEqual([
      ['error', 'The operation failed.', expect.stringContaining('wt.exe was not found')],
    ]);
    fireEvent.click(within(await menuOf('web')).getByRole('menuitem', { name: 'Windows Terminal profile…' }));
    expect(within(await screen.findByRole('dialog')).getByText('Profile “Web box”')).toBeTruthy();
  });
});
