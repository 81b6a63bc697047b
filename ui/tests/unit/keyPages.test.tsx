// The keychain and known hosts pages: key and host-key texts, names, search, and the dialogs'
// calls and failures against the fake bridge.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { setPreference as setLanguage } from '../../src/i18n/locale';
import { currentNotices, dismissNotice } from '../../src/lib/notices';
import type { KnownHostEntry } from '../../src/lib/types';
import { KeychainPage } from '../../src/pages/KeychainPage';
import { keyKindText } from '../../src/lib/keyKind';
import { checkKeyFileName, freeKeyName } from '../../src/pages/keys';
import { KnownHostsPage } from '../../src/pages/KnownHostsPage';
import { knownHostKeyType } from '../../src/pages/knownHosts';
import { installHost, removeBridges, type FakeBridge } from './fakeBridge';
import { sshKey } from './keyFixtures';
import { stubResizeObserver } from './resizeObserver';
import { settle } from './settle';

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
    render(<KnownHostsPage />);
    await settle();
    const mine = section('Accepted in the app');
    expect(
      within(mine)
        .getAllByText(/web\.example|10\.0\.0\.5/)
        .map((node) => node.textContent),
    ).toEqual(['web.example', '10.0.0.5']);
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
    render(<KnownHostsPage />);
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
    render(<KnownHostsPage />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Forget key' }));
    expect(screen.getByRole('dialog').textContent).toContain('ED25519 · SHA256:u1');
    expect(screen.getByRole('dialog').textContent).toContain('On the next connection the app shows');
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Forget key' }));
    await settle();
    expect(bridge.calls.find((call) => call.command === 'known_hosts_remove')?.args).toEqual({ id: 'u1' });
    expect(screen.getByText('No keys yet')).toBeTruthy();
    expect(currentNotices().map((notice) => notice.text)).toEqual([
      'Key forgotten: the app will ask about it again on the next connection.',
    ]);
  });
});

describe('key rules', () => {
  const keys = [sshKey('id_ed25519'), sshKey('id_ed25519_2'), sshKey('work.pub')];

  it.each<[string, string, string | null]>([
    ['empty', '', 'Enter a file name.'],
    ['a leading dot', '.hidden', "The name can't start with a dot."],
    ['.PUB in capitals', 'mykey.PUB', 'Enter the name without .pub: the public key gets it automatically.'],
    ['"Config" in any case', 'Config', 'This name is taken by an OpenSSH service file.'],
    ['a blank', 'my key', 'Latin letters, digits and . _ - @ + only'],
    ['a letter outside ASCII', 'ключ', 'Latin letters, digits and . _ - @ + only'],
    ['100 characters', 'k'.repeat(100), null],
    ['101 characters', 'k'.repeat(101), 'The name is too long.'],
    ['101 characters that start with a dot: length first', '.'.repeat(101), 'The name is too long.'],
    ['a listed key', 'id_ed25519', 'A file with this name already exists.'],
    ['a listed key followed by .pub', 'work', 'A file with this name already exists.'],
    ['the allowed signs', 'a.b_c-d@e+f', null],
  ])('checks a file name: %s', (_name, name, problem) => {
    expect(checkKeyFileName(name, keys)).toBe(problem);
  });

  it('finds a free name and names the key kind', () => {
    expect(freeKeyName('id_ed25519', keys)).toBe('id_ed25519_3');
    expect(freeKeyName('id_rsa', keys)).toBe('id_rsa');
    expect(freeKeyName('x', [sshKey('x'), sshKey('x_3')])).toBe('x_2');
    expect(
      [
        { kind: null, bits: 2048 },
        { kind: 'Ed25519', bits: 256 },
        { kind: 'Ed25519-SK', bits: 256 },
        { kind: 'RSA', bits: 4096 },
        { kind: 'ECDSA', bits: null },
      ].map(keyKindText),
    ).toEqual(['Unknown format', 'Ed25519', 'Ed25519-SK', 'RSA 4096', 'ECDSA']);
  });
});

describe('keychain page', () => {
  // The type cards measure themselves.
  beforeEach(() => stubResizeObserver());
  afterEach(() => vi.unstubAllGlobals());

  it('proposes a free name, follows the type until a name is typed, and sends the request', async () => {
    let keys = [sshKey('id_ed25519'), sshKey('id_ed25519_2'), sshKey('id_rsa')];
    bridge
      .answer('ssh_keys_list', () => ({ dir: '/home/u/.ssh', keys, defaultComment: 'u@box' }))
      .answer('ssh_key_generate', (args) => {
        const request = args.request as { name: string };
        keys = [...keys, sshKey(request.name)];
        return null;
      });
    render(<KeychainPage />);
    await settle();
    expect(screen.getByText('/home/u/.ssh · keys: 3')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Create key' }));
    const dialog = screen.getByRole('dialog');
    const name = within(dialog).getByRole('textbox', { name: 'File name' }) as HTMLInputElement;
    expect(name.value).toBe('id_ed25519_3');
    fireEvent.click(within(dialog).getByRole('radio', { name: /RSA 4096/ }));
    expect(name.value).toBe('id_rsa_2');
    fireEvent.change(name, { target: { value: ' deploy ' } });
    expect(name.value).toBe('deploy');
    fireEvent.click(within(dialog).getByRole('radio', { name: /ECDSA P-256/ }));
    expect(name.value).toBe('deploy');

    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Comment' }), { target: { value: ' ops\nteam ' } });
    fireEvent.change(within(dialog).getByLabelText('Passphrase'), { target: { value: 'secret' } });
    fireEvent.change(within(dialog).getByLabelText('Repeat passphrase'), { target: { value: 'secre' } });
    expect(dialog.textContent).toContain("The passphrase and its confirmation don't match.");
    // Create stays pressable: pressing it sends nothing and takes the user to the field at fault.
    const create = within(dialog).getByRole('button', { name: 'Create key' }) as HTMLButtonElement;
    expect(create.disabled).toBe(false);
    fireEvent.click(create);
    await settle();
    expect(bridge.calls.some((call) => call.command === 'ssh_key_generate')).toBe(false);
    expect(document.activeElement).toBe(within(dialog).getByLabelText('Repeat passphrase'));
    fireEvent.change(within(dialog).getByLabelText('Repeat passphrase'), { target: { value: 'secret' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Create key' }));
    await settle();
    expect(bridge.calls.find((call) => call.command === 'ssh_key_generate')?.args.request).toEqual({
      name: 'deploy',
      keyType: 'ecdsaP256',
      comment: 'opsteam',
      passphrase: 'secret',
    });
    const created = screen.getByRole('dialog');
    expect(created.textContent).toContain('Key deploy created');
    expect((within(created).getByRole('textbox', { name: 'Public key' }) as HTMLTextAreaElement).value).toBe(
      'ssh-ed25519 AAAA deploy',
    );
    fireEvent.click(within(created).getByRole('button', { name: 'Done' }));
    const cards = within(screen.getByRole('list', { name: 'SSH keys' })).getAllByRole('listitem');
    expect(cards.filter((card) => card.hasAttribute('data-highlight')).map((card) => card.dataset.key)).toEqual([
      'deploy',
    ]);
  });

  it('shows the name problem only after an edit or an attempt, and keeps the core refusal in the dialog', async () => {
    bridge
      .answer('ssh_keys_list', () => ({ dir: '/home/u/.ssh', keys: [], defaultComment: '' }))
      .answer('ssh_key_generate', () => {
        throw { kind: 'invalidInput', message: 'comment: at most 256 bytes' };
      });
    render(<KeychainPage />);
    await settle();
    fireEvent.click(screen.getAllByRole('button', { name: 'Create key' })[0]);
    const dialog = screen.getByRole('dialog');
    fireEvent.change(within(dialog).getByLabelText('Passphrase'), { target: { value: 'x' } });
    expect(dialog.textContent).not.toContain("don't match");
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Comment' }), { target: { value: 'é'.repeat(200) } });
    expect(dialog.textContent).not.toContain('longer than 256');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Create key' }));
    expect(dialog.textContent).toContain("The passphrase and its confirmation don't match.");
    expect(bridge.calls.some((call) => call.command === 'ssh_key_generate')).toBe(false);
    fireEvent.change(within(dialog).getByLabelText('Passphrase'), { target: { value: '' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Create key' }));
    await settle();
    expect(within(screen.getByRole('dialog')).getByRole('alert').textContent).toContain('comment: at most 256 bytes');
  });

  it('names every host of a used key before moving it to the trash, and marks missing files', async () => {
    let keys = [
      sshKey('shared', { usedBy: ['web', 'db'], encrypted: true }),
      sshKey('lonely', { privatePath: null, encrypted: null }),
      sshKey('nopub', { publicPath: null, publicKey: null }),
    ];
    bridge
      .answer('ssh_keys_list', () => ({ dir: '/home/u/.ssh', keys, defaultComment: '' }))
      .answer('ssh_key_delete', (args) => {
        keys = keys.filter((key) => key.name !== args.name);
        return null;
      });
    render(<KeychainPage />);
    await settle();
    const card = (name: string) => document.querySelector(`[data-key="${name}"]`) as HTMLElement;
    expect(card('lonely').textContent).toContain('.pub only');
    expect(card('nopub').textContent).toContain('no .pub');
    expect((within(card('nopub')).getByRole('button', { name: 'Copy public key' }) as HTMLButtonElement).disabled).toBe(
      true,
    );
    within(card('lonely')).getByRole('button', { name: 'Show in file manager' }).click();
    await settle();
    expect(bridge.calls.find((call) => call.command === 'fs_reveal')?.args).toEqual({
      path: '/home/u/.ssh/lonely.pub',
    });

    fireEvent.change(screen.getByRole('searchbox', { name: 'Search keys' }), { target: { value: 'DB' } });
    expect(
      within(screen.getByRole('list', { name: 'SSH keys' }))
        .getAllByRole('listitem')
        .map((item) => item.dataset.key),
    ).toEqual(['shared']);
    fireEvent.click(within(card('shared')).getByRole('button', { name: 'Delete key' }));
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain('Both files of the pair are moved to the trash');
    expect(dialog.textContent).toContain('The key is used in IdentityFile of hosts web, db');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Move to trash' }));
    await settle();
    expect(bridge.calls.find((call) => call.command === 'ssh_key_delete')?.args).toEqual({ name: 'shared' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText('Nothing found')).toBeTruthy();
  });

  it('keeps a refused deletion in its dialog, ready to try again', async () => {
    bridge
      .answer('ssh_keys_list', () => ({ dir: '/home/u/.ssh', keys: [sshKey('deploy')], defaultComment: '' }))
      .answer('ssh_key_delete', () => {
        throw { kind: 'permissionDenied', message: '/home/u/.ssh/deploy: permission denied' };
      });
    render(<KeychainPage />);
    await settle();
    fireEvent.click(
      within(document.querySelector('[data-key="deploy"]') as HTMLElement).getByRole('button', { name: 'Delete key' }),
    );
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Move to trash' }));
    await settle();
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('alert').textContent).toContain('permission denied');
    expect((within(dialog).getByRole('button', { name: 'Move to trash' }) as HTMLButtonElement).disabled).toBe(false);
    expect((within(dialog).getByRole('button', { name: 'Cancel' }) as HTMLButtonElement).disabled).toBe(false);
    expect(currentNotices()).toEqual([]);
  });
});
