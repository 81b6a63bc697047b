// The keychain and known hosts pages: key and host-key texts, names, search, and the dialogs'
// calls and failures against the fake bridge.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { Tooltip } from 'radix-ui';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { setPreference as setLanguage } from '../../src/i18n/locale';
import { currentNotices, dismissNotice } from '../../src/lib/notices';
import type { KnownHostEntry } from '../../src/lib/types';
import { KnownHostsPage } from '../../src/pages/KnownHostsPage';
import { knownHostKeyType } from '../../src/pages/knownHosts';
import { installHost, removeBridges, type FakeBridge } from './fakeBridge';

const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });

let bridge: FakeBridge;

beforeEach(() => {
  act(() => setLanguage('en'));
  bridge = installHost();
});
afterEach(() => {
  cleanup();
  removeBridges();
  for (const notice of currentNotices()) dismissNotice(notice.id);
});

const withTips = (node: React.ReactNode) => render(<Tooltip.Provider>{node}</Tooltip.Provider>);

describe('known hosts', () => {
  it.each([
    ['sk-ecdsa-sha2-nistp256@openssh.com', 'ECDSA-SK P-256'],
    ['sk-ssh-ed25519@openssh.com', 'ED25519-SK'],
    ['ecdsa-sha2-nistp384', 'ECDSA P-384'],
    ['ssh-ed25519', 'ED25519'],
    ['ssh-rsa', 'RSA'],
    ['ssh-rsa-cert-v01@openssh.com', 'RSA-CERT-V01'],
  ])('names the key type %s as %s', (type, text) => {
    expect(knownHostKeyType(type)).toBe(text);
  });

  const entry = (id: string, source: 'app' | 'user', hosts: string, line = 1): KnownHostEntry => ({
    id,
    source,
    hosts,
    keyType: 'ssh-ed25519',
    fingerprint: `SHA256:${id}`,
    marker: null,
    line,
  });
  const app = entry('a1', 'app', 'web.example, 10.0.0.5,');
  const hashed = entry('u1', 'user', '|1|c2FsdA==|aGFzaA==', 3);
  const plain = entry('u2', 'user', 'web.example', 4);

  const section = (name: string) => screen.getByRole('region', { name });

  it('splits the app file from the read-only user file, and never finds a hashed line by host', async () => {
    bridge.answer('known_hosts_list', () => [app, hashed, plain]);
    withTips(<KnownHostsPage />);
    await settle();
    const mine = section('Accepted in the app');
    expect(within(mine).getAllByText(/web\.example|10\.0\.0\.5/).map((node) => node.textContent)).toEqual(['web.example', '10.0.0.5']);
    expect(within(mine).getByRole('button', { name: 'Forget key' })).toBeTruthy();
    const theirs = section('~/.ssh/known_hosts');
    expect(within(theirs).getByText('Hashed entry (host name hidden)')).toBeTruthy();
    expect(within(theirs).queryByRole('button', { name: 'Forget key' })).toBeNull();
    expect(within(theirs).getAllByText('Read only')).toHaveLength(2);

    fireEvent.change(screen.getByRole('searchbox', { name: 'Search keys' }), { target: { value: ' WEB ' } });
    expect(within(section('~/.ssh/known_hosts')).queryByText('Hashed entry (host name hidden)')).toBeNull();
    expect(within(section('~/.ssh/known_hosts')).getByText('line 4')).toBeTruthy();
    fireEvent.change(screen.getByRole('searchbox', { name: 'Search keys' }), { target: { value: 'SHA256:u1' } });
    expect(within(section('Accepted in the app')).getByText('Nothing found')).toBeTruthy();
    expect(within(section('~/.ssh/known_hosts')).getByText('line 3')).toBeTruthy();
  });

  it('forgets through the dialog, and on a failure closes it, says so and reads the files again', async () => {
    let list = [app, plain];
    bridge.answer('known_hosts_list', () => list);
    withTips(<KnownHostsPage />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Forget key' }));
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain('web.example, 10.0.0.5,: on the next connection');
    // Another program removed the line meanwhile.
    list = [plain];
    bridge.answer('known_hosts_remove', () => {
      throw { kind: 'notFound', message: 'no such entry' };
    });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Forget key' }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(currentNotices().map((notice) => notice.text)).toEqual(['Could not forget the key.']);
    expect(bridge.calls.filter((call) => call.command === 'known_hosts_list')).toHaveLength(2);
    expect(within(section('Accepted in the app')).getByText('Empty')).toBeTruthy();
  });

  it('forgets a hashed line without naming a host, and takes the answered list', async () => {
    const hashedApp = { ...hashed, source: 'app' as const };
    bridge.answer('known_hosts_list', () => [hashedApp]).answer('known_hosts_remove', () => []);
    withTips(<KnownHostsPage />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Forget key' }));
    expect(screen.getByRole('dialog').textContent).toContain('ED25519 · SHA256:u1');
    expect(screen.getByRole('dialog').textContent).toContain('On the next connection the app shows');
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Forget key' }));
    await settle();
    expect(bridge.calls.find((call) => call.command === 'known_hosts_remove')?.args).toEqual({ id: 'u1' });
    expect(screen.getByText('No keys yet')).toBeTruthy();
    expect(currentNotices().map((notice) => notice.text)).toEqual(['Key forgotten: the app will ask about it again on the next connection.']);
  });
});
