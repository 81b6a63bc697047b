// The Windows Terminal store: what loads, saves and deletes leave in it, and the host lookup.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { setPreference as setLanguage } from '../../src/i18n/locale';
import {
  deleteWtProfile,
  initialWtStore,
  loadWtState,
  openWtProfile,
  saveWtProfile,
  wtProfileForHost,
  wtStore,
} from '../../src/wt/store';
import { installHost, removeBridges, type FakeBridge } from './fakeBridge';
import { wtProfile, wtState } from './wtFixtures';

let bridge: FakeBridge;
const fail = (message: string) => () => {
  throw { kind: 'other', message };
};

beforeEach(() => {
  setLanguage('en');
  bridge = installHost();
  wtStore.set(initialWtStore());
});
afterEach(removeBridges);

describe('WtStore', () => {
  it('keeps the last state through a failed load, and a later load clears the error', async () => {
    const first = wtState({ profiles: [wtProfile('a')] });
    bridge.answer('wt_state', () => first);
    await loadWtState();
    expect(wtStore.get()).toMatchObject({ data: first, error: null });

    bridge.answer('wt_state', fail('settings unreadable'));
    await loadWtState();
    expect(wtStore.get().data).toBe(first);
    expect(wtStore.get().error?.detail).toContain('settings unreadable');

    const second = wtState();
    bridge.answer('wt_state', () => second);
    await loadWtState();
    expect(wtStore.get()).toMatchObject({ data: second, error: null });
  });

  it('takes the answers of save and delete as the state and clears an earlier error', async () => {
    wtStore.set({ ...initialWtStore(), error: { phrase: { key: 'errors.fallback' }, detail: 'old failure' } });
    const saved = wtState({ profiles: [wtProfile('a')] });
    bridge.answer('wt_profile_save', () => saved);
    const input = { id: null, name: 'a', kind: 'ssh' as const, host: 'a' };
    await expect(saveWtProfile(input)).resolves.toBe(saved);
    expect(bridge.calls.at(-1)).toEqual({ command: 'wt_profile_save', args: { profile: input } });
    expect(wtStore.get()).toMatchObject({ data: saved, error: null });

    wtStore.set((state) => ({ ...state, error: { phrase: { key: 'errors.fallback' }, detail: 'again' } }));
    const emptied = wtState();
    bridge.answer('wt_profile_delete', () => emptied);
    await deleteWtProfile('a');
    expect(bridge.calls.at(-1)).toEqual({ command: 'wt_profile_delete', args: { id: 'a' } });
    expect(wtStore.get()).toMatchObject({ data: emptied, error: null });
  });

  it('passes rejections of save, delete and open to the caller and leaves the store alone', async () => {
    const before = { ...initialWtStore(), data: wtState() };
    wtStore.set(before);
    bridge.answer('wt_profile_save', fail('unknown color scheme X'));
    bridge.answer('wt_profile_delete', fail('no profile a'));
    bridge.answer('wt_open', fail('wt.exe was not found'));
    await expect(saveWtProfile({ name: 'a', kind: 'ssh' })).rejects.toMatchObject({
      message: 'unknown color scheme X',
    });
    await expect(deleteWtProfile('a')).rejects.toMatchObject({ message: 'no profile a' });
    await expect(openWtProfile('a')).rejects.toMatchObject({ message: 'wt.exe was not found' });
    expect(wtStore.get()).toBe(before);
  });

  it.each<[string, string, string | undefined]>([
    ['the first ssh profile of the host, in list order', 'web', 'second'],
    ['nothing for a command profile that names the host', 'cmd', undefined],
    ['the alias compared exactly', 'WEB', undefined],
  ])('wtProfileForHost: %s', (_name, alias, id) => {
    const state = wtState({
      profiles: [
        wtProfile('first', { kind: 'command', host: 'web' }),
        wtProfile('second', { host: 'web' }),
        wtProfile('third', { host: 'web' }),
        wtProfile('cmd', { kind: 'command', host: 'cmd' }),
      ],
    });
    expect(wtProfileForHost(state, alias)?.id).toBe(id);
    expect(wtProfileForHost(null, alias)).toBeUndefined();
  });
});
