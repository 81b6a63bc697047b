// The host editor drawer's rules: what counts as dirty, and the save order (the file first, then
// the metadata) with its retries.
import { act } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import {
  changeDraft,
  changeMeta,
  configDirty,
  drawerStore,
  isDrawerDirty,
  metaDirty,
  openDrawer,
  restoreBlock,
  saveDrawer,
} from '../../src/config/hostEditor';
import { deleteConfigBlock, setBlockPatterns, setDirectiveValue } from '../../src/config/textModel';
import { setPreference as setLanguage } from '../../src/i18n/locale';
import { translate } from '../../src/i18n/lookup';
import { EMPTY_META } from '../../src/hosts/helpers';
import { hostsMetaStore } from '../../src/hosts/meta';
import { currentNotices, dismissNotice } from '../../src/lib/notices';
import { pageState, resetPageState } from './pageState';
import { installHost, removeBridges, type FakeBridge } from './fakeBridge';

let bridge: FakeBridge;
let disk: string;
let metaFails: number;

const file = (text: string) => ({ path: '/home/u/.ssh/config', text, exists: true, lineEnding: 'lf' });
const doc = { version: 1, updatedAt: 0, groups: [], hosts: { web: { ...EMPTY_META, tags: ['prod'] } } };

beforeEach(() => {
  act(() => setLanguage('en'));
  bridge = installHost();
  resetPageState();
  hostsMetaStore.set({ doc: structuredClone(doc), error: null });
  disk = 'Host web\n  HostName 10.0.0.1\n\nHost *\n  User root\n';
  metaFails = 0;
  bridge
    .answer('ssh_config_read', () => file(disk))
    .answer('ssh_config_write', (args) => {
      if (args.original !== disk && !args.overwrite) throw { kind: 'conflict', message: 'changed' };
      disk = args.text as string;
      return { file: file(disk), hosts: 1, backup: null, warnings: [] };
    })
    .answer('hosts_meta_set_host', () => {
      if (metaFails > 0) {
        metaFails--;
        throw { kind: 'io', message: 'meta write failed' };
      }
      return structuredClone(doc);
    })
    .answer('ssh_hosts', () => ({ hosts: [], warnings: [] }));
});
afterEach(() => {
  removeBridges();
  for (const notice of currentNotices()) dismissNotice(notice.id);
});

const writes = () =>
  bridge.calls
    .filter((c) => c.command === 'ssh_config_write' || c.command === 'hosts_meta_set_host')
    .map((c) => [c.command, c.args.alias ?? c.args.text]);
const state = () => drawerStore.get();
// The refusal as the drawer draws it now, in the language in force.
function noticeText(): string {
  const notice = state().notice;
  if (notice?.kind !== 'refused') return `no refusal: ${JSON.stringify(notice)}`;
  const hint = notice.hint ? ` ${translate(notice.hint.key, notice.hint.values)}` : '';
  return translate(notice.phrase.key, notice.phrase.values) + hint;
}

describe('dirty rules', () => {
  it('new mode: the added block alone is not a change, an edit of it is', async () => {
    await openDrawer({ mode: 'new' });
    expect(state().draft).toBe('Host web\n  HostName 10.0.0.1\n\nHost new-host\n\nHost *\n  User root\n');
    expect(isDrawerDirty(state())).toBe(false);
    changeDraft(setBlockPatterns(state().draft, 2, ['db']));
    expect(configDirty(state())).toBe(true);
  });

  it('edit mode: a tags change is only metadata; deleting and restoring the block', async () => {
    await openDrawer({ mode: 'edit', alias: 'web' });
    expect(isDrawerDirty(state())).toBe(false);
    changeMeta({ tags: ['prod', 'eu'] });
    expect([configDirty(state()), metaDirty(state())]).toEqual([false, true]);
    changeMeta({ tags: ['prod'] });
    changeDraft(deleteConfigBlock(state().draft, 1));
    expect(state().removedDraft).not.toBeNull();
    expect(configDirty(state())).toBe(true);
    restoreBlock();
    expect(isDrawerDirty(state())).toBe(false);
  });
});

describe('saving', () => {
  it('writes no file for a tags-only change', async () => {
    await openDrawer({ mode: 'edit', alias: 'web' });
    changeMeta({ tags: ['eu'] });
    expect(await saveDrawer()).toBe(true);
    expect(writes()).toEqual([['hosts_meta_set_host', 'web']]);
    expect(currentNotices().map((n) => n.text)).toContain('Host web saved');
  });

  it('moves the metadata when the only name changes', async () => {
    await openDrawer({ mode: 'edit', alias: 'web' });
    changeDraft(setBlockPatterns(state().draft, 1, ['www']));
    expect(await saveDrawer()).toBe(true);
    expect(writes()).toEqual([
      ['ssh_config_write', 'Host www\n  HostName 10.0.0.1\n\nHost *\n  User root\n'],
      ['hosts_meta_set_host', 'www'],
      ['hosts_meta_set_host', 'web'],
    ]);
    expect(bridge.calls.find((c) => c.args.alias === 'www')?.args.meta).toMatchObject({ tags: ['prod'] });
    expect(bridge.calls.find((c) => c.args.alias === 'web')?.args.meta).toBeNull();
    expect(pageState().configVersion).toBe(1);
  });

  it('edit mode: a failed metadata write keeps the file, and the retry writes only the metadata', async () => {
    await openDrawer({ mode: 'edit', alias: 'web' });
    changeDraft(setDirectiveValue(state().draft, 1, 'port', '2222'));
    changeMeta({ tags: ['eu'] });
    metaFails = 1;
    expect(await saveDrawer()).toBe(false);
    expect(state().notice).toMatchObject({ kind: 'error', detail: 'meta write failed' });
    expect(disk).toContain('Port 2222');
    expect(configDirty(state())).toBe(false);
    bridge.calls.length = 0;
    expect(await saveDrawer()).toBe(true);
    expect(writes()).toEqual([['hosts_meta_set_host', 'web']]);
  });

  it('new mode: a failed metadata write is retried with the file written again', async () => {
    await openDrawer({ mode: 'new' });
    changeDraft(setBlockPatterns(state().draft, 2, ['db']));
    changeMeta({ tags: ['x'] });
    metaFails = 1;
    expect(await saveDrawer()).toBe(false);
    bridge.calls.length = 0;
    expect(await saveDrawer()).toBe(true);
    expect(writes().map((w) => w[0])).toEqual(['ssh_config_write', 'hosts_meta_set_host']);
    expect(disk).toBe('Host web\n  HostName 10.0.0.1\n\nHost db\n\nHost *\n  User root\n');
    expect(currentNotices().map((n) => n.text)).toContain('Host db added');
  });

  it('refuses a new host without a concrete name and writes nothing', async () => {
    await openDrawer({ mode: 'new' });
    changeDraft(setBlockPatterns(state().draft, 2, ['*.lan']));
    expect(await saveDrawer()).toBe(false);
    expect(noticeText()).toBe(
      'Enter a host name. At least one name without * and ? is needed — it is how you call the host: ssh name.',
    );
    expect(writes()).toEqual([]);
  });

  it.each<[string, string[], string, string]>([
    [
      'forty tags',
      Array.from({ length: 40 }, (_, index) => `t${index}`),
      'A host can have at most 32 different tags.',
      'У хоста может быть не больше 32 разных тегов.',
    ],
    [
      'a tag with a tab',
      ['prod', 'eu\twest'],
      'Tags cannot contain control characters such as a tab.',
      'В тегах не может быть управляющих символов, например табуляции.',
    ],
  ])('refuses %s as the core would, in either language, and writes nothing', async (_name, tags, english, russian) => {
    await openDrawer({ mode: 'edit', alias: 'web' });
    changeDraft(setDirectiveValue(state().draft, 1, 'user', 'me'));
    changeMeta({ tags });
    expect(await saveDrawer()).toBe(false);
    expect(noticeText()).toBe(english);
    // The kept notice follows a later change of language without another save.
    act(() => setLanguage('ru'));
    expect(noticeText()).toBe(russian);
    expect(writes()).toEqual([]);
    expect(state().saving).toBe(false);
  });

  it('stops before the metadata at a conflict and overwrites on request', async () => {
    await openDrawer({ mode: 'edit', alias: 'web' });
    changeDraft(setDirectiveValue(state().draft, 1, 'user', 'me'));
    changeMeta({ tags: ['eu'] });
    disk = 'Host web\n';
    expect(await saveDrawer()).toBe(false);
    expect(state().notice).toEqual({ kind: 'conflict' });
    expect(writes().map((w) => w[0])).toEqual(['ssh_config_write']);
    expect(await saveDrawer(true)).toBe(true);
    expect(disk).toContain('User me');
  });

  it('a host from an included file gets metadata only', async () => {
    await openDrawer({ mode: 'edit', alias: 'included' });
    expect(state().outside).toBe(true);
    changeMeta({ tags: ['inc'] });
    expect(await saveDrawer()).toBe(true);
    expect(writes()).toEqual([['hosts_meta_set_host', 'included']]);
  });

  it('deleting the block writes the file without it and removes the metadata', async () => {
    await openDrawer({ mode: 'edit', alias: 'web' });
    changeDraft(deleteConfigBlock(state().draft, 1));
    expect(await saveDrawer()).toBe(true);
    expect(disk).toBe('Host *\n  User root\n');
    expect(bridge.calls.find((c) => c.command === 'hosts_meta_set_host')?.args).toEqual({ alias: 'web', meta: null });
    expect(currentNotices().map((n) => n.text)).toContain('Host web removed from ~/.ssh/config');
  });
});
