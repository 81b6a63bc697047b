// The connection flow and the SSH prompt dialogs, against a fake bridge whose ssh_connect the
// test answers by hand and whose event channel it drives.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { setPreference as setLanguage } from '../../src/i18n/locale';
import { showErrorNotice, describeSshError } from '../../src/lib/errors';
import { currentNotices, dismissNotice } from '../../src/lib/notices';
import type { SessionEvent } from '../../src/lib/types';
import { answerPrompt, connectHost, disconnectHost, type SessionRecord } from '../../src/sessions/store';
import { pageState, shownLog, setPageState, resetPageState } from './pageState';
import { PromptDialogs } from '../../src/shell/PromptDialogs';
import { installHost, removeBridges, type FakeBridge, type FakeChannel } from './fakeBridge';

interface PendingConnect {
  alias: string;
  channel: FakeChannel;
  resolve: (answer: unknown) => void;
  reject: (error: unknown) => void;
}

// ssh_connect waits for the test: each call is kept with its channel and its settlement.
function connectBridge(): { bridge: FakeBridge; connects: PendingConnect[] } {
  const connects: PendingConnect[] = [];
  const bridge = installHost().answer(
    'ssh_connect',
    (args) =>
      new Promise((resolve, reject) => {
        connects.push({ alias: String(args.alias), channel: args.onEvent as FakeChannel, resolve, reject });
      }),
  );
  return { bridge, connects };
}

function send(connect: PendingConnect, event: SessionEvent) {
  act(() => connect.channel.onmessage(event));
}

const settle = () => act(async () => {});

function record(alias: string): SessionRecord | undefined {
  return pageState().sessions.get(alias);
}

function logLines() {
  return shownLog().map(({ level, alias, message, detail }) => ({ level, alias, message, detail }));
}

function answers(bridge: FakeBridge) {
  return bridge.calls.filter((call) => call.command === 'ssh_answer').map((call) => call.args);
}

const hostKey = (promptId: number, host = 'web.example'): SessionEvent => ({
  type: 'hostKey',
  promptId,
  host,
  port: 22,
  algorithm: 'ssh-ed25519',
  fingerprint: 'SHA256:abc',
});

beforeEach(() => {
  act(() => setLanguage('en'));
  resetPageState();
});
afterEach(() => {
  cleanup();
  removeBridges();
  for (const notice of currentNotices()) dismissNotice(notice.id);
});

describe('connectHost', () => {
  it('shares one connect and one set of prompts between callers, and answers session id 0', async () => {
    const { connects } = connectBridge();
    setPageState({
      hosts: {
        configPath: '',
        warnings: [],
        configError: null,
        editError: null,
        hosts: [{ alias: 'web', hostname: '10.0.0.5', port: 2222 } as never],
      },
    });
    const first = connectHost('web');
    const second = connectHost('web');
    expect(connects).toHaveLength(1);
    send(connects[0], { type: 'stage', stage: 'authenticating' });
    expect(record('web')).toEqual({ state: 'connecting', stage: 'authenticating' });
    send(connects[0], hostKey(0));
    send(connects[0], { type: 'stage', stage: 'connected' });
    expect(record('web')).toEqual({ state: 'connecting', stage: 'authenticating' });
    expect(pageState().prompts).toHaveLength(1);
    connects[0].resolve({ sessionId: 0, created: true });
    expect(await first).toBe(0);
    expect(await second).toBe(0);
    expect(record('web')).toEqual({ state: 'connected', sessionId: 0 });
    expect(logLines()).toEqual([
      { level: 'info', alias: 'web', message: 'Connecting to 10.0.0.5:2222', detail: undefined },
      {
        level: 'warn',
        alias: 'web',
        message: 'A new server key is waiting for confirmation',
        detail: 'ssh-ed25519 SHA256:abc',
      },
      { level: 'info', alias: 'web', message: 'Connected', detail: undefined },
    ]);

    // A later connect goes through connecting again, over the connected record.
    const again = connectHost('web');
    expect(connects).toHaveLength(2);
    expect(record('web')).toEqual({ state: 'connecting', stage: 'connecting' });
    connects[1].resolve({ sessionId: 0, created: false });
    expect(await again).toBe(0);
    expect(shownLog().at(-1)?.message).toBe('Using the session that is already open');
  });

  it('keeps the failure in the record and the log, and passes it on', async () => {
    const { connects } = connectBridge();
    const cases = [
      {
        error: { kind: 'cancelled', message: '' },
        record: { state: 'error', phrase: { key: 'workspace.ssh.cancelled' }, detail: '' },
        log: { level: 'warn', message: 'Connection cancelled', detail: undefined },
        notices: 0,
      },
      {
        error: { kind: 'authFailed', message: 'no methods left' },
        record: { state: 'error', phrase: { key: 'workspace.ssh.authFailed' }, detail: 'no methods left' },
        log: {
          level: 'error',
          message: 'The server accepted none of the keys and passwords.',
          detail: 'no methods left',
        },
        notices: 1,
      },
    ];
    for (const [index, { error, record: expected, log, notices }] of cases.entries()) {
      const connect = connectHost('db');
      connects[index].reject(error);
      await expect(connect).rejects.toBe(error);
      expect(record('db')).toEqual(expected);
      expect(logLines().at(-1)).toEqual({ alias: 'db', ...log });
      expect(logLines().at(-2)?.message).toBe('Connecting');
      // What a caller does with it: no notice for a cancelled connect.
      act(() => showErrorNotice(error, describeSshError));
      expect(currentNotices()).toHaveLength(notices);
    }
    expect(pageState().hostKeyChanged).toBeNull();
  });

  it('queues the prompts of two aliases in arrival order and answers prompt id 0', async () => {
    const { bridge, connects } = connectBridge();
    void connectHost('a').catch(() => {});
    void connectHost('b').catch(() => {});
    send(connects[0], hostKey(0, 'a.example'));
    send(connects[1], { type: 'password', promptId: 1, user: 'root', host: 'b.example', retry: false });
    render(<PromptDialogs />);
    expect(screen.getByRole('dialog', { name: 'First connection to a.example' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Trust and connect' }));
    await settle();
    expect(answers(bridge)).toEqual([{ promptId: 0, answer: { accept: true } }]);
    const dialog = screen.getByRole('dialog', { name: 'Password for root@b.example' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await settle();
    expect(answers(bridge)[1]).toEqual({ promptId: 1, answer: { values: null } });
    expect(screen.queryByRole('dialog')).toBeNull();
    connects.forEach((connect) => connect.reject({ kind: 'cancelled', message: '' }));
    await settle();
  });

  it('drops every queued prompt with the answered id, and ignores a failed answer', async () => {
    const { bridge, connects } = connectBridge();
    bridge.answer('ssh_answer', () => {
      throw { kind: 'notFound', message: 'no such prompt' };
    });
    void connectHost('a').catch(() => {});
    send(connects[0], hostKey(0));
    send(connects[0], { type: 'passphrase', promptId: 2, keyPath: '/k', retry: false });
    send(connects[0], hostKey(0));
    await answerPrompt(0, { accept: false });
    expect(pageState().prompts.map((prompt) => prompt.promptId)).toEqual([2]);
    expect(answers(bridge)).toEqual([{ promptId: 0, answer: { accept: false } }]);
    connects[0].reject({ kind: 'cancelled', message: '' });
    await settle();
  });
});

describe('prompt dialogs', () => {
  it('answers false when the host-key dialog is dismissed with Escape, and names a non-standard port', async () => {
    const { bridge, connects } = connectBridge();
    void connectHost('a').catch(() => {});
    send(connects[0], { ...hostKey(5), port: 2222 } as SessionEvent);
    render(<PromptDialogs />);
    const dialog = screen.getByRole('dialog', { name: 'First connection to web.example:2222' });
    expect(dialog.textContent).toContain('SHA256:abc');
    expect(dialog.querySelectorAll('code')).toHaveLength(2);
    fireEvent.keyDown(dialog, { key: 'Escape' });
    await settle();
    expect(answers(bridge)).toEqual([{ promptId: 5, answer: { accept: false } }]);
    connects[0].reject({ kind: 'cancelled', message: '' });
    await settle();
  });

  const secretCases: {
    event: SessionEvent;
    title: string;
    line: string | null;
    fields: { label: string; type: string; autocomplete: string }[];
    dismiss: string;
    submit: string;
    wrong: boolean;
  }[] = [
    {
      event: { type: 'passphrase', promptId: 0, keyPath: 'C:\\Users\\me\\.ssh\\id_ed25519', retry: false },
      title: 'Key id_ed25519 is protected with a passphrase',
      line: 'C:\\Users\\me\\.ssh\\id_ed25519',
      fields: [{ label: 'Key passphrase', type: 'password', autocomplete: 'current-password' }],
      dismiss: 'Skip key',
      submit: 'Unlock',
      wrong: false,
    },
    {
      event: { type: 'password', promptId: 0, user: 'root', host: 'db', retry: true },
      title: 'Password for root@db',
      line: "The server didn't accept the keys and offers to sign in with a password.",
      fields: [{ label: 'Password', type: 'password', autocomplete: 'current-password' }],
      dismiss: 'Cancel',
      submit: 'Sign in',
      wrong: true,
    },
    {
      event: {
        type: 'keyboardInteractive',
        promptId: 0,
        name: '',
        instructions: '',
        prompts: [
          { prompt: 'Password: ', echo: false },
          { prompt: 'Token:', echo: true },
        ],
      },
      title: 'Sign in to the server',
      line: null,
      fields: [
        { label: 'Password', type: 'password', autocomplete: 'current-password' },
        { label: 'Token', type: 'text', autocomplete: 'off' },
      ],
      dismiss: 'Cancel',
      submit: 'Sign in',
      wrong: false,
    },
  ];

  it.each(secretCases)('shows the $event.type dialog and answers its fields in order', async (sample) => {
    const { bridge, connects } = connectBridge();
    void connectHost('a').catch(() => {});
    send(connects[0], sample.event);
    render(<PromptDialogs />);
    const dialog = screen.getByRole('dialog', { name: sample.title });
    if (sample.line) expect(dialog.textContent).toContain(sample.line);
    const inputs = [...dialog.querySelectorAll('input')];
    expect(
      inputs.map((input) => ({
        label: input.closest('label')?.querySelector('.field-label')?.textContent,
        type: input.type,
        autocomplete: input.getAttribute('autocomplete'),
      })),
    ).toEqual(sample.fields);
    expect(document.activeElement).toBe(inputs[0]);
    expect(within(dialog).queryByRole('alert')?.textContent ?? null).toBe(
      sample.wrong ? 'Wrong password, try again.' : null,
    );
    // The field the server refused is marked, described by the reason.
    expect(inputs.map((input) => [input.getAttribute('aria-invalid'), input.getAttribute('aria-describedby')])).toEqual(
      sample.fields.map((_, index) => (sample.wrong && index === 0 ? ['true', 'secret-wrong'] : ['false', null])),
    );
    expect(dialog.textContent).toContain('The password is used only for this connection and is never saved.');
    expect(within(dialog).getByRole('button', { name: sample.dismiss })).toBeTruthy();
    // The last field is typed, the others left empty: every text goes, in prompt order.
    fireEvent.change(inputs[inputs.length - 1], { target: { value: 'typed' } });
    fireEvent.click(within(dialog).getByRole('button', { name: sample.submit }));
    await settle();
    const expected = sample.fields.map((_, index) => (index === sample.fields.length - 1 ? 'typed' : ''));
    expect(answers(bridge)).toEqual([{ promptId: 0, answer: { values: expected } }]);
    connects[0].reject({ kind: 'cancelled', message: '' });
    await settle();
  });

  it('shows a repeated prompt in a fresh dialog with empty fields', async () => {
    const { connects } = connectBridge();
    void connectHost('a').catch(() => {});
    send(connects[0], { type: 'password', promptId: 0, user: 'u', host: 'h', retry: false });
    render(<PromptDialogs />);
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'wrong' } });
    fireEvent.submit(screen.getByLabelText('Password').closest('form')!);
    await settle();
    send(connects[0], { type: 'password', promptId: 1, user: 'u', host: 'h', retry: true });
    expect((screen.getByLabelText('Password') as HTMLInputElement).value).toBe('');
    expect(screen.getByRole('alert').textContent).toBe('Wrong password, try again.');
    connects[0].reject({ kind: 'cancelled', message: '' });
    await settle();
  });

  it('shows a changed server key with its line, reveals the file (a failure as a notice), and closes on Got it', async () => {
    const { bridge, connects } = connectBridge();
    bridge.answer('fs_reveal', () => {
      throw { kind: 'io', message: 'no file manager' };
    });
    const error = {
      kind: 'hostKeyChanged',
      message: 'key mismatch',
      expected: 'SHA256:old',
      actual: 'SHA256:new',
      knownHosts: '/home/u/.local/share/pellmora/known_hosts',
      line: 7,
    };
    const connect = connectHost('web');
    connects[0].reject(error);
    await expect(connect).rejects.toBe(error);
    expect(pageState().hostKeyChanged).toEqual({ ...error, alias: 'web' });
    expect(record('web')).toMatchObject({ state: 'error', phrase: { key: 'workspace.ssh.hostKeyChanged' } });
    render(<PromptDialogs />);
    const dialog = screen.getByRole('dialog', { name: 'The key of server web has changed' });
    expect(dialog.textContent).toContain('delete line 7 from /home/u/.local/share/pellmora/known_hosts');
    expect(dialog.textContent).toContain('SHA256:old');
    expect(dialog.textContent).toContain('SHA256:new');
    expect(within(dialog).queryByRole('button', { name: /trust/i })).toBeNull();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Show in file manager' }));
    await settle();
    expect(bridge.calls.find((call) => call.command === 'fs_reveal')?.args).toEqual({ path: error.knownHosts });
    expect(currentNotices().map((notice) => [notice.tone, notice.text, notice.detail])).toEqual([
      ['error', 'Input/output error.', 'no file manager'],
    ]);
    expect(screen.getByRole('dialog')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Got it' }));
    expect(pageState().hostKeyChanged).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('disconnectHost', () => {
  it('disconnects a connected session, only forgets a failed one and ignores an unknown alias', async () => {
    const bridge = installHost().answer('ssh_disconnect', () => {
      throw { kind: 'notConnected', message: 'gone' };
    });
    const sessions = new Map<string, SessionRecord>([
      ['up', { state: 'connected', sessionId: 0 }],
      ['failed', { state: 'error', phrase: { key: 'workspace.ssh.ssh' }, detail: '' }],
    ]);
    setPageState({ sessions });
    for (const alias of ['up', 'failed', 'never']) await disconnectHost(alias);
    expect(bridge.calls).toEqual([{ command: 'ssh_disconnect', args: { sessionId: 0 } }]);
    expect(logLines()).toEqual([
      { level: 'info', alias: 'up', message: 'Disconnected', detail: undefined },
      { level: 'info', alias: 'failed', message: 'Disconnected', detail: undefined },
    ]);
    expect(pageState().sessions.size).toBe(0);
  });
});
