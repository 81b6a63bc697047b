// The rules behind the conflict dialog and the item list: line splitting, the shortest edit and
// its side-by-side rows, the merge draft and its markers, and the list's order, filters and
// offered policies.
import { beforeEach, describe, expect, it } from 'vitest';

import { setPreference as setLanguage } from '../../src/i18n/locale';
import { diffLines, hasConflictMarkers, mergeDraft, pairDiffRows, splitLines } from '../../src/sync/diff';
import { filterItems, itemTitle, offeredPolicies, sortSyncItems } from '../../src/sync/items';
import { item } from './syncFixtures';

beforeEach(() => setLanguage('en'));

const lines = (count: number, prefix: string) => Array.from({ length: count }, (_, i) => `${prefix}${i}`);
const compare = (local: string, remote: string) => pairDiffRows(diffLines(splitLines(local), splitLines(remote)));

describe('splitLines', () => {
  it.each([
    ['', []],
    ['\n', ['']],
    ['a', ['a']],
    ['a\n', ['a']],
    ['a\r\nb\rc\n\n', ['a', 'b', 'c', '']],
  ])('%j', (text, expected) => {
    expect(splitLines(text)).toEqual(expected);
  });
});

describe('line diff and side-by-side rows', () => {
  it('pairs a changed run by position, numbering each side on its own', () => {
    const table = compare('keep\nold1\nold2\ntail\n', 'keep\nnew1\ntail\nextra\n');
    expect(
      table.rows.map((row) => [
        row.kind,
        row.left?.line ?? null,
        row.left?.text ?? null,
        row.right?.line ?? null,
        row.right?.text ?? null,
      ]),
    ).toEqual([
      ['same', 1, 'keep', 1, 'keep'],
      ['changed', 2, 'old1', 2, 'new1'],
      ['removed', 3, 'old2', null, null],
      ['same', 4, 'tail', 3, 'tail'],
      ['added', null, null, 4, 'extra'],
    ]);
    expect([table.local, table.remote]).toEqual([2, 2]);
  });

  it('removes before it adds where both are as short', () => {
    expect(diffLines(['a', 'b'], ['b', 'a']).map((step) => `${step.kind}:${step.text}`)).toEqual([
      'removed:a',
      'same:b',
      'added:a',
    ]);
  });

  it('shows every line as changed above 4,000,000 line pairs, counting both texts whole', () => {
    // Every local line also appears remotely: a table would have found them.
    const local = lines(2001, 'x');
    const remote = lines(2000, 'x');
    const steps = diffLines(local, remote);
    expect(steps.slice(0, 2001).every((step) => step.kind === 'removed')).toBe(true);
    expect(steps.slice(2001).every((step) => step.kind === 'added')).toBe(true);
    expect(steps).toHaveLength(4001);
    const table = pairDiffRows(steps);
    expect([table.local, table.remote]).toEqual([2001, 2000]);
    // At the limit itself the table is still built.
    expect(diffLines(lines(2000, 'x'), lines(2000, 'x')).every((step) => step.kind === 'same')).toBe(true);
  });

  it.each([
    ['a missing final line break', 'a\nb', 'a\nb\n'],
    ['CR LF against LF', 'a\r\nb\r\n', 'a\nb\n'],
  ])('compares texts that differ only in %s as equal', (_name, local, remote) => {
    const table = compare(local, remote);
    expect(table.rows.every((row) => row.kind === 'same')).toBe(true);
    expect([table.local, table.remote]).toEqual([0, 0]);
  });
});

describe('merge draft', () => {
  it('is the local text itself when both are equal, without a line break added', () => {
    expect(mergeDraft('a\nb', 'a\nb')).toBe('a\nb');
  });

  it('rebuilds texts that differ only in line ends with LF', () => {
    expect(mergeDraft('a\r\nb\r\n', 'a\nb\n')).toBe('a\nb\n');
  });

  it('marks each differing run with the markers of the interface language', () => {
    const local = 'Host web\n  Port 22\nHost db\n  User root\n';
    const remote = 'Host web\n  Port 2222\nHost db\n';
    const english = [
      'Host web',
      '<<<<<<< this computer',
      '  Port 22',
      '=======',
      '  Port 2222',
      '>>>>>>> other device',
      'Host db',
    ];
    expect(mergeDraft(local, remote)).toBe(
      [...english, '<<<<<<< this computer', '  User root', '=======', '>>>>>>> other device', ''].join('\n'),
    );
    setLanguage('ru');
    const draft = mergeDraft(local, remote);
    expect(draft).toContain('<<<<<<< этот компьютер\n');
    expect(draft).toContain('>>>>>>> другое устройство\n');
    expect(hasConflictMarkers(draft)).toBe(true);
  });
});

describe('conflict markers', () => {
  it.each([
    ['a line "=======" alone', 'a\n=======\nb', true],
    ['an opening marker', '<<<<<<< mine\n', true],
    ['a closing marker', 'x\r\n>>>>>>> theirs', true],
    ['"<<<<<<<" without the blank', '<<<<<<<\nb', false],
    ['"=======" with more on the line', '======= x\n', false],
    ['markers inside a line', 'a <<<<<<< b\n', false],
    ['a clean text', 'Host web\n', false],
  ])('%s: %s', (_name, text, expected) => {
    expect(hasConflictMarkers(text)).toBe(expected);
  });
});

describe('item list rules', () => {
  it('puts conflicts, then decisions, then deleted files first, then by kind and by name with numbers by value', () => {
    const items = [
      item('k10', { name: 'item10' }),
      item('snip', { kind: 'snippets', name: 'snippets' }),
      item('k9', { name: 'item9' }),
      item('cfg', { kind: 'sshConfig', name: 'config' }),
      item('gone', { kind: 'knownHosts', name: 'known_hosts', status: 'missingLocal' }),
      item('new', { name: 'zeta', status: 'ask' }),
      item('both', { kind: 'snippets', name: 'snippets2', status: 'conflict' }),
    ];
    expect(sortSyncItems(items).map((entry) => entry.id)).toEqual(['both', 'new', 'gone', 'cfg', 'k9', 'k10', 'snip']);
  });

  it.each([
    ['a key', item('a', { policy: 'sync' }), ['sync', 'thisPcOnly', 'ask']],
    ['the config', item('a', { kind: 'sshConfig', policy: 'thisPcOnly' }), ['sync', 'thisPcOnly']],
    ['a non-key asking', item('a', { kind: 'knownHosts', policy: 'ask' }), ['sync', 'thisPcOnly', 'ask']],
  ] as const)('offers %s its policies', (_name, entry, expected) => {
    expect(offeredPolicies(entry)).toEqual(expected);
  });

  it('filters to decisions or keys', () => {
    const items = [
      item('a', { status: 'conflict', kind: 'sshConfig' }),
      item('b'),
      item('c', { kind: 'hostMeta', status: 'missingLocal' }),
    ];
    expect(filterItems(items, 'attention').map((entry) => entry.id)).toEqual(['a', 'c']);
    expect(filterItems(items, 'keys').map((entry) => entry.id)).toEqual(['b']);
  });

  it.each([
    [{ kind: 'sshKey', name: 'id_ed25519' }, '~/.ssh/id_ed25519'],
    [{ kind: 'knownHosts', name: 'known_hosts' }, '~/.ssh/known_hosts'],
    [{ kind: 'hostMeta', name: 'hosts-meta' }, 'Host groups, tags, OS and themes'],
    [{ kind: 'appSettings', name: 'settings' }, 'Terminal theme and font'],
  ] as const)('titles %j as %s', (entry, expected) => {
    expect(itemTitle(entry)).toBe(expected);
  });
});
