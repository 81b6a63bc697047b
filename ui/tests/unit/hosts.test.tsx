// Host helpers, the host metadata load and the host picker.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { HostPicker } from '../../src/terminal/HostPicker';
import { setPreference as setLanguage } from '../../src/i18n/locale';
import {
  contrastText,
  EMPTY_META,
  filterHosts,
  guessOs,
  hostAddress,
  hostMetaOf,
  hostSubtitle,
  tileBackground,
  unsupportedProxy,
} from '../../src/hosts/helpers';
import { hostsMetaStore, loadHostsMeta } from '../../src/hosts/meta';
import { currentNotices, dismissNotice } from '../../src/lib/notices';
import type { HostsMeta } from '../../src/lib/types';
import { pageState, setPageState, resetPageState } from './pageState';
import { host } from './hostFixtures';
import { giveListsRoom } from './listLayout';
import { installHost, removeBridges } from './fakeBridge';

const doc: HostsMeta = {
  hosts: {
    db: { ...EMPTY_META, tags: ['db', 'prod'], group: 'g1' },
    web: { ...EMPTY_META, color: '#3e63dd', group: 'gone' },
  },
  groups: [{ id: 'g1', name: 'Backend', color: '#E5484D' }],
  updatedAt: 1,
};

beforeEach(() => {
  act(() => setLanguage('en'));
  resetPageState();
  hostsMetaStore.set({ doc: null, error: null });
});
afterEach(() => {
  cleanup();
  removeBridges();
  for (const notice of currentNotices()) dismissNotice(notice.id);
});

describe('host helpers', () => {
  it.each([
    ['web-ubuntu-2', '10.0.0.1', 'ubuntu'],
    ['search', '10.0.0.1', null],
    ['win10-build', '10.0.0.1', 'windows'],
    ['ubuntu-box', 'ec2-3-1-2-3.eu-west-1.compute.amazonaws.com', 'aws'],
    ['ec2', 'x', 'aws'],
    ['awsome', 'x', null],
    ['my-arch', 'x', 'arch'],
    ['archive', 'x', null],
    ['build', 'rhel9.lan', 'redhat'],
    ['rpi4', 'x', 'raspberry'],
    ['k8s-node', 'x', 'docker'],
    ['mac-mini', 'x', 'macos'],
    ['macbook', 'x', null],
    ['MY-LINUX-BOX', 'generic.lan', null],
  ])('guesses %s / %s as %s', (alias, hostname, os) => {
    expect(guessOs(alias, hostname)).toBe(os);
  });

  it('writes the address, the subtitle and the unsupported proxy', () => {
    expect(hostAddress({ user: 'root', hostname: '10.0.0.5', port: 22 })).toBe('root@10.0.0.5');
    expect(hostAddress({ user: 'root', hostname: '10.0.0.5', port: 2222 })).toBe('root@10.0.0.5:2222');
    expect(hostAddress({ user: null, hostname: '10.0.0.5', port: 22 })).toBe('10.0.0.5');
    // A port the config names but the core could not read is no port at all.
    expect(hostAddress({ user: 'deploy', hostname: 'web', port: 0 })).toBe('deploy@web');
    expect(hostSubtitle(host('db'), hostMetaOf(doc, 'db'))).toBe('db, prod');
    expect(hostSubtitle(host('x'), hostMetaOf(doc, 'x'))).toBe('x.example');
    expect(hostMetaOf(doc, 'constructor')).toBe(EMPTY_META);
    expect(unsupportedProxy(host('a', { proxyJump: 'bastion', proxyCommand: 'nc %h %p' }))).toBe('ProxyJump');
    expect(unsupportedProxy(host('a', { proxyCommand: 'nc %h %p' }))).toBe('ProxyCommand');
    expect(unsupportedProxy(host('a'))).toBeNull();
  });

  it('picks readable text and the tile colour', () => {
    expect(contrastText('#FFC53D')).toBe('#000000');
    expect(contrastText('#3E63DD')).toBe('#FFFFFF');
    expect(contrastText('yellow')).toBe('#FFFFFF');
    expect(tileBackground(host('web'), hostMetaOf(doc, 'web'))).toBe('#3e63dd');
    expect(tileBackground(host('deb', { hostname: 'debian.lan' }), EMPTY_META)).toBe('#c70036');
    expect(tileBackground(host('box'), EMPTY_META)).toBeNull();
  });

  it('searches alias, address, user, tags and group name, keeping the list order', () => {
    const hosts = [host('web'), host('db'), host('cache', { user: 'Backup' })];
    const aliases = (query: string, group: string | null = null) =>
      filterHosts(hosts, doc, query, group).map((entry) => entry.alias);
    expect(aliases('  ')).toEqual(['web', 'db', 'cache']);
    expect(aliases('PROD')).toEqual(['db']);
    expect(aliases('back')).toEqual(['db', 'cache']);
    expect(aliases('gone')).toEqual([]);
    expect(aliases('', 'g1')).toEqual(['db']);
    expect(aliases('.example')).toEqual(['web', 'db', 'cache']);
  });
});

describe('host metadata', () => {
  it('keeps the last document when a load fails, with the error as one line', async () => {
    const bridge = installHost().answer('hosts_meta_get', () => doc);
    await loadHostsMeta();
    expect(hostsMetaStore.get()).toEqual({ doc, error: null });
    bridge.answer('hosts_meta_get', () => {
      throw { kind: 'io', message: 'hosts-meta.json: bad JSON' };
    });
    await loadHostsMeta();
    expect(hostsMetaStore.get().doc).toBe(doc);
    expect(hostsMetaStore.get().error?.detail).toMatch(/hosts-meta\.json: bad JSON$/);
  });
});

describe('host picker', () => {
  beforeEach(() => giveListsRoom(320));
  const hosts = {
    configPath: '',
    warnings: [],
    hosts: [host('web'), host('jump', { proxyJump: 'bastion' }), host('db', { user: 'root' })],
  };

  function openPicker() {
    render(
      <HostPicker>
        <button type="button">New terminal</button>
      </HostPicker>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'New terminal' }));
    return screen.getByRole('textbox', { name: 'Find a host' });
  }

  const options = () =>
    screen.getAllByRole('option').map((option) => ({
      text: option.querySelector('.host-picker-title')?.textContent,
      selected: option.getAttribute('aria-selected') === 'true',
      disabled: option.getAttribute('aria-disabled') === 'true',
    }));

  it('reloads the hosts, skips a host it cannot connect and opens a terminal on Enter', async () => {
    const bridge = installHost()
      .answer('ssh_hosts', () => hosts)
      .answer('ssh_connect', () => ({ sessionId: 0, created: true }));
    const input = openPicker();
    expect(screen.getByText('Reading the config…')).toBeTruthy();
    await act(async () => {});
    expect(bridge.calls[0].command).toBe('ssh_hosts');
    expect(screen.getByText('jump').closest('[role=option]')?.textContent).toContain('ProxyJump is not supported yet');
    expect(options().map(({ selected, disabled }) => [selected, disabled])).toEqual([
      [true, false],
      [false, true],
      [false, false],
    ]);
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    expect(options()[2].selected).toBe(true);
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    expect(options()[0].selected).toBe(true);
    fireEvent.keyDown(input, { key: 'ArrowUp' });
    fireEvent.keyDown(input, { key: 'Enter' });
    await act(async () => {});
    expect(bridge.calls.find((call) => call.command === 'ssh_connect')?.args.alias).toBe('db');
    expect(pageState()).toMatchObject({ view: 'terminal', terminals: [{ alias: 'db', sessionId: 0 }] });
    expect(screen.queryByRole('textbox')).toBeNull();
  });

  it('offers another terminal on the active tab host first, and says when nothing matches', async () => {
    installHost().answer('ssh_hosts', () => hosts);
    setPageState({
      view: 'terminal',
      terminals: [{ key: 'k', alias: 'db', sessionId: 3 }],
      activeTerminal: 'k',
    });
    const input = openPicker();
    await act(async () => {});
    expect(options().map((option) => option.text)).toEqual(['Another terminal on “db”', 'web', 'jump', 'db']);
    fireEvent.change(input, { target: { value: 'nothing-like-it' } });
    expect(screen.getByText('Nothing found')).toBeTruthy();
    fireEvent.change(input, { target: { value: 'root' } });
    expect(options().map((option) => option.text)).toEqual(['db']);
  });

  it('shows nothing for a cancelled connect and a notice for a failed one', async () => {
    const bridge = installHost().answer('ssh_hosts', () => hosts);
    for (const [kind, notices] of [
      ['cancelled', 0],
      ['connect', 1],
    ] as const) {
      bridge.answer('ssh_connect', () => {
        throw { kind, message: 'refused' };
      });
      const input = openPicker();
      await act(async () => {});
      fireEvent.keyDown(input, { key: 'Enter' });
      await act(async () => {});
      expect(currentNotices()).toHaveLength(notices);
      expect(pageState().terminals).toEqual([]);
      cleanup();
    }
  });
});
