// The files view's pure parts: sorting, selection over long lists, type-to-select, history,
// name rules, formats, volumes, path splitting and permission bits.
import { beforeEach, describe, expect, it } from 'vitest';

import {
  chmodMode,
  currentVolume,
  formatPermissions,
  formatSize,
  fullVolumeLabel,
  initialBits,
  moveCursor,
  nameProblem,
  nextSort,
  NO_SELECTION,
  octalText,
  parseOctal,
  prune,
  pushHistory,
  range,
  renameSelectionEnd,
  selectAll,
  selectPaths,
  shortVolumeLabel,
  single,
  splitPath,
  toggle,
  typeAhead,
  usedPercent,
  visibleEntries,
  type NameOs,
  type Selection,
  type Sort,
} from '../../src/files/model';
import { setPreference as setLanguage } from '../../src/i18n/locale';
import type { DirEntry, Volume } from '../../src/lib/types';

function entry(name: string, extra: Partial<DirEntry> = {}): DirEntry {
  return {
    name,
    path: `/d/${name}`,
    kind: 'file',
    size: 0,
    modified: null,
    hidden: false,
    readonly: false,
    mode: null,
    linkTarget: null,
    targetKind: null,
    unreachable: false,
    ...extra,
  };
}

beforeEach(() => setLanguage('en'));

describe('sorting and filtering', () => {
  const entries = [
    entry('file10', { size: 5, modified: 300 }),
    entry('File2', { size: 5, modified: 100 }),
    entry('big', { size: 900, modified: null }),
    entry('docs', { kind: 'directory', size: 4096, modified: 50 }),
    entry('link-to-dir', { kind: 'symlink', targetKind: 'directory' }),
    entry('.hidden', { hidden: true, size: 1 }),
    entry('Archive', { kind: 'directory', modified: 400 }),
  ];
  const names = (sort: Sort, hidden = false) => visibleEntries(entries, hidden, sort).map((item) => item.name);

  it.each<[Sort, boolean, string[]]>([
    [{ key: 'name', dir: 'asc' }, false, ['Archive', 'docs', 'link-to-dir', 'big', 'File2', 'file10']],
    [{ key: 'name', dir: 'desc' }, false, ['link-to-dir', 'docs', 'Archive', 'file10', 'File2', 'big']],
    // Equal sizes fall back to the natural name order, reversed with the direction.
    [{ key: 'size', dir: 'desc' }, false, ['docs', 'link-to-dir', 'Archive', 'big', 'file10', 'File2']],
    [{ key: 'size', dir: 'asc' }, false, ['Archive', 'link-to-dir', 'docs', 'File2', 'file10', 'big']],
    // A missing time counts as 0.
    [{ key: 'modified', dir: 'asc' }, false, ['link-to-dir', 'docs', 'Archive', 'big', 'File2', 'file10']],
    [{ key: 'name', dir: 'asc' }, true, ['Archive', 'docs', 'link-to-dir', '.hidden', 'big', 'File2', 'file10']],
  ])('%j (hidden shown: %s)', (sort, hidden, expected) => {
    expect(names(sort, hidden)).toEqual(expected);
  });

  it.each<[Sort, 'name' | 'size' | 'modified', Sort]>([
    [{ key: 'name', dir: 'asc' }, 'name', { key: 'name', dir: 'desc' }],
    [{ key: 'name', dir: 'desc' }, 'size', { key: 'size', dir: 'desc' }],
    [{ key: 'size', dir: 'desc' }, 'modified', { key: 'modified', dir: 'desc' }],
    [{ key: 'modified', dir: 'asc' }, 'name', { key: 'name', dir: 'asc' }],
  ])('heading click from %j on %s', (current, key, expected) => {
    expect(nextSort(current, key)).toEqual(expected);
  });
});

describe('selection over a long list', () => {
  // Far more rows than any view renders: the operations work on the list, not on what is drawn.
  const visible = Array.from({ length: 5000 }, (_, index) => `/d/f${index}`);
  const set = (selection: Selection) => [...selection.selected].sort();

  it('range from the anchor, in either direction, and single when an end is not visible', () => {
    const down = range(single('/d/f10'), visible, '/d/f4010');
    expect(down.selected.size).toBe(4001);
    expect([down.anchor, down.cursor]).toEqual(['/d/f10', '/d/f4010']);
    const up = range(down, visible, '/d/f8');
    expect(set(up)).toEqual(['/d/f10', '/d/f8', '/d/f9']);
    expect(up.anchor).toBe('/d/f10');
    expect(range(single('/gone'), visible, '/d/f3')).toEqual(single('/d/f3'));
    expect(range(NO_SELECTION, visible, '/d/f3')).toEqual(single('/d/f3'));
  });

  it('Shift-click then Ctrl-click adds one row to the range', () => {
    const ranged = range(single('/d/f1'), visible, '/d/f3');
    const added = toggle(ranged, '/d/f4999');
    expect(set(added)).toEqual(['/d/f1', '/d/f2', '/d/f3', '/d/f4999']);
    expect(set(toggle(added, '/d/f2'))).toEqual(['/d/f1', '/d/f3', '/d/f4999']);
  });

  it.each<[string, Selection, -1 | 1 | 'start' | 'end', boolean, string[], string | null, string | null]>([
    ['down without a cursor lands on the first', NO_SELECTION, 1, false, ['/d/f0'], '/d/f0', '/d/f0'],
    ['up without a cursor lands on the last', NO_SELECTION, -1, false, ['/d/f4999'], '/d/f4999', '/d/f4999'],
    ['down clamps at the end', single('/d/f4999'), 1, false, ['/d/f4999'], '/d/f4999', '/d/f4999'],
    ['Shift+down extends from the anchor', single('/d/f5'), 1, true, ['/d/f5', '/d/f6'], '/d/f5', '/d/f6'],
    [
      'Shift+End reaches the last row',
      single('/d/f4998'),
      'end',
      true,
      ['/d/f4998', '/d/f4999'],
      '/d/f4998',
      '/d/f4999',
    ],
    ['Home without Shift is single', single('/d/f7'), 'start', false, ['/d/f0'], '/d/f0', '/d/f0'],
  ])('cursor: %s', (_, start, move, extend, selected, anchor, cursor) => {
    const moved = moveCursor(start, visible, move, extend);
    expect(set(moved)).toEqual(selected.sort());
    expect([moved.anchor, moved.cursor]).toEqual([anchor, cursor]);
  });

  it('cursor on an empty list empties the selection', () => {
    expect(moveCursor(single('/d/x'), [], 1, true)).toEqual(NO_SELECTION);
  });

  it('all, paths after a reload, and prune', () => {
    const all = selectAll(visible);
    expect([all.selected.size, all.anchor, all.cursor]).toEqual([5000, '/d/f0', '/d/f4999']);
    const again = selectPaths(visible, ['/d/f9', '/d/gone', '/d/f3']);
    expect([set(again), again.anchor, again.cursor]).toEqual([['/d/f3', '/d/f9'], '/d/f3', '/d/f9']);
    const pruned = prune({ selected: new Set(['/d/f1', '/d/gone']), anchor: '/d/gone', cursor: '/d/f1' }, visible);
    expect([set(pruned), pruned.anchor, pruned.cursor]).toEqual([['/d/f1'], null, '/d/f1']);
    const kept = single('/d/f1');
    expect(prune(kept, visible)).toBe(kept);
  });

  it('type-to-select gathers quick keys and starts afresh after a pause', () => {
    const list = [entry('alpha'), entry('Echo'), entry('report'), entry('Readme'), entry('rest')];
    let step = typeAhead({ text: '', at: 0 }, 'r', 10_000, list);
    expect(step.match).toBe('/d/report');
    step = typeAhead(step.buffer, 'E', 10_300, list);
    expect([step.buffer.text, step.match]).toEqual(['re', '/d/report']);
    step = typeAhead(step.buffer, 'a', 10_600, list);
    expect(step.match).toBe('/d/Readme');
    step = typeAhead(step.buffer, 'e', 11_601, list);
    expect([step.buffer.text, step.match]).toEqual(['e', '/d/Echo']);
    expect(typeAhead(step.buffer, 'z', 11_700, list).match).toBeNull();
  });

  it('history keeps the newest hundred', () => {
    let back: string[] = [];
    for (let index = 0; index < 130; index++) back = pushHistory(back, `/p${index}`);
    expect(back).toHaveLength(100);
    expect([back[0], back[99]]).toEqual(['/p30', '/p129']);
  });
});

describe('names', () => {
  it.each<[string, NameOs, string | null]>([
    ['  ', 'linux', 'files.nameProblems.empty'],
    ['..', 'linux', 'files.nameProblems.reserved'],
    ['я'.repeat(128), 'linux', 'files.nameProblems.tooLong'],
    ['a'.repeat(255), 'linux', null],
    ['a/b', 'linux', 'files.nameProblems.slash'],
    ['a\0b', 'linux', 'files.nameProblems.slash'],
    ['con.txt', 'linux', null],
    ['dot.', 'linux', null],
    ['a:b', 'linux', null],
    ['a:b', 'windows', 'files.nameProblems.windowsChars'],
    ['tab\there', 'windows', 'files.nameProblems.windowsChars'],
    ['dot.', 'windows', 'files.nameProblems.trailing'],
    ['blank ', 'windows', 'files.nameProblems.trailing'],
    ['con.txt', 'windows', 'files.nameProblems.windowsReserved'],
    ['LPT9 .tar.gz', 'windows', 'files.nameProblems.windowsReserved'],
    ['com10', 'windows', null],
    ['console', 'windows', null],
  ])('%j on %s', (name, os, problem) => {
    expect(nameProblem(name, os)).toBe(problem);
  });

  it.each<[string, boolean, number]>([
    ['archive.tar.gz', false, 'archive.tar'.length],
    ['.bashrc', false, '.bashrc'.length],
    ['README', false, 6],
    ['v1.2', true, 4],
  ])('rename of %j (folder %s) preselects %i characters', (name, folder, end) => {
    expect(renameSelectionEnd(name, folder)).toBe(end);
  });
});

describe('formats', () => {
  it.each<[number, string]>([
    [Number.NaN, '0 B'],
    [-5, '0 B'],
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 ** 3 * 2.25, '2.3 GB'],
    [1024 ** 6 * 3, '3,072.0 PB'],
  ])('size %d → %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it.each<[number | null, string]>([
    [null, ''],
    [0o755, 'rwxr-xr-x'],
    [0o104644, 'rw-r--r--'],
    [0o4755, 'rwxr-xr-x'],
    [0, '---------'],
  ])('permissions %o → %s', (mode, text) => {
    expect(formatPermissions(mode)).toBe(text);
  });

  it('octal and boxes keep the entry’s own special bits', () => {
    const bits = initialBits(0o104755);
    expect(octalText(bits)).toBe('755');
    // Unticking the owner's write bit of a set-user-id file.
    expect(chmodMode(0o104755, bits & ~0o200).toString(8)).toBe('4555');
    expect(initialBits(null)).toBe(0o644);
    expect(chmodMode(null, 0o600)).toBe(0o600);
    expect(['644', '64', '648', '0644', 'abc'].map(parseOctal)).toEqual([0o644, null, null, null, null]);
  });
});

describe('volumes', () => {
  const volume = (name: string, mountPoint: string): Volume => ({
    name,
    mountPoint,
    fs: 'ext4',
    totalBytes: 1000,
    availableBytes: 95,
    removable: false,
  });

  it.each<[string, Volume[], string | null]>([
    ['/media/me/USB/photos', [volume('/', '/'), volume('USB', '/media/me/USB')], '/media/me/USB'],
    ['/media/me/USB2', [volume('/', '/'), volume('USB', '/media/me/USB')], '/'],
    ['/home', [volume('/', '/'), volume('home', '/home')], '/home'],
    ['d:/work/x', [volume('Data', 'D:\\'), volume('Sys', 'C:\\')], 'D:\\'],
    ['\\\\SRV\\Share\\docs', [volume('Share', '\\\\srv\\share\\')], '\\\\srv\\share\\'],
    ['E:\\', [volume('Sys', 'C:\\')], null],
  ])('current volume at %s', (path, volumes, mount) => {
    expect(currentVolume(volumes, path)?.mountPoint ?? null).toBe(mount);
  });

  it.each<[string, string, string, string]>([
    ['/', '/', '/', 'System drive'],
    ['', '', '/', 'System drive'],
    ['USB', '/media/me/USB', 'USB', 'USB'],
    ['/media/me/Cam', '/media/me/Cam', 'Cam', '/media/me/Cam'],
    ['Data', 'D:\\', 'D:', 'Data (D:)'],
    ['C:\\', 'C:\\', 'C:', 'C:'],
  ])('labels of %j at %j', (name, mountPoint, short, full) => {
    expect([shortVolumeLabel({ mountPoint }), fullVolumeLabel({ name, mountPoint })]).toEqual([short, full]);
  });

  it('used share', () => {
    expect(usedPercent(volume('/', '/'))).toBe(91);
    expect(usedPercent({ totalBytes: 0, availableBytes: 0 })).toBe(0);
  });
});

describe('path splitting', () => {
  it.each<[string, [string, string][]]>([
    ['/', [['/', '/']]],
    [
      '/home/me/ dir ',
      [
        ['/', '/'],
        ['home', '/home'],
        ['me', '/home/me'],
        [' dir ', '/home/me/ dir '],
      ],
    ],
    ['C:\\', [['C:', 'C:\\']]],
    [
      'C:\\Users/me',
      [
        ['C:', 'C:\\'],
        ['Users', 'C:\\Users'],
        ['me', 'C:\\Users\\me'],
      ],
    ],
    [
      '\\\\server\\share\\x',
      [
        ['\\\\server', '\\\\server\\'],
        ['share', '\\\\server\\share'],
        ['x', '\\\\server\\share\\x'],
      ],
    ],
  ])('%j', (path, crumbs) => {
    expect(splitPath(path).map((crumb) => [crumb.label, crumb.path])).toEqual(crumbs);
  });
});
