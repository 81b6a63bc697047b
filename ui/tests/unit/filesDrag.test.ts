// Where dragged rows and dropped files go: targets found from the element under a point, the
// plan of a row drop, the hint under the dragged label, and the host's drop notice in physical
// pixels.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { createDropHandler, dragHint, dragStore, rowDropPlan, targetAt, type DropTarget } from '../../src/files/drag';
import { PaneController } from '../../src/files/pane';
import { setPreference as setLanguage } from '../../src/i18n/locale';
import { resetPageState } from './pageState';
import { installHost, removeBridges, type FakeBridge } from './fakeBridge';

let bridge: FakeBridge;
let panes: PaneController[];

// Two panes in the document: the left one with a folder row, the right one with a file row.
function layout(): void {
  document.body.innerHTML = `
    <section data-pane="0"><div role="row" data-path="/l/dir" data-folder-path="/l/dir"><span id="in-dir">dir</span></div>
      <div role="row" data-path="/l/f.txt" id="left-file"></div><div id="left-empty"></div></section>
    <section data-pane="1"><div role="row" data-path="/r/f.txt" id="right-file"></div></section>
    <div id="outside"></div>`;
}

// jsdom lays nothing out: each point names the element under it.
const points: Record<string, string> = {
  '10,10': 'in-dir',
  '10,20': 'left-file',
  '10,30': 'left-empty',
  '20,10': 'right-file',
  '99,99': 'outside',
};

beforeEach(async () => {
  setLanguage('en');
  resetPageState();
  dragStore.set(null);
  layout();
  document.elementFromPoint = (x: number, y: number) => document.getElementById(points[`${x},${y}`] ?? 'none');
  bridge = installHost()
    .answer('fs_volumes', () => [])
    .answer('fs_home', () => '/l')
    .answer('fs_list', (args) => ({ path: args.path, parent: '/', entries: [] }))
    .answer('fs_watch', () => new Promise(() => {}))
    .answer('sftp_home', () => '/r')
    .answer('sftp_list', (args) => ({ path: args.path, parent: '/', entries: [] }))
    .answer('transfer_start', () => new Promise(() => {}));
  panes = [
    new PaneController(0, { kind: 'local' }),
    new PaneController(1, { kind: 'sftp', alias: 'box', sessionId: 0 }),
  ];
  await Promise.all(panes.map((pane) => pane.start()));
});

afterEach(() => {
  for (const pane of panes) pane.dispose();
  removeBridges();
  document.body.innerHTML = '';
});

describe('row drops', () => {
  it.each<[string, [number, number], string[], DropTarget | null]>([
    ['a folder row', [10, 10], [], { pane: 0, folder: '/l/dir' }],
    ['a folder row that is itself dragged', [10, 10], ['/l/dir'], { pane: 0, folder: null }],
    ['a file row', [10, 20], [], { pane: 0, folder: null }],
    ['the other pane', [20, 10], [], { pane: 1, folder: null }],
    ['outside the panes', [99, 99], [], null],
  ])('target on %s', (_, [x, y], dragged, target) => {
    expect(targetAt(x, y, dragged)).toEqual(target);
  });

  it.each<[string, DropTarget | null, boolean, { destDir: string; mode: string } | null, string]>([
    ['nowhere', null, false, null, "Can't drop here"],
    ['own pane, no folder', { pane: 0, folder: null }, false, null, "Can't drop here"],
    ['own pane, a folder', { pane: 0, folder: '/l/dir' }, false, { destDir: '/l/dir', mode: 'move' }, 'Move to “dir”'],
    ['other pane', { pane: 1, folder: null }, false, { destDir: '/r', mode: 'copy' }, 'Copy to “box”'],
    [
      'other pane with Shift',
      { pane: 1, folder: '/r/sub' },
      true,
      { destDir: '/r/sub', mode: 'move' },
      'Move to “sub”',
    ],
  ])('from the left onto %s', (_, target, shift, plan, hint) => {
    expect(rowDropPlan(0, target, shift)).toEqual(plan);
    expect(dragHint(0, target, shift)).toBe(hint);
  });
});

describe('files dropped from the desktop', () => {
  it('divides positions by the pixel ratio, follows enter, over and leave, and copies a drop into the folder under the point', () => {
    const onDrop = createDropHandler(() => 2);
    onDrop({ type: 'enter', paths: ['/tmp/a', '/tmp/b'], position: { x: 40, y: 20 } });
    expect(dragStore.get()).toEqual({ kind: 'external', count: 2, target: { pane: 1, folder: null } });
    onDrop({ type: 'over', position: { x: 20, y: 20 } });
    expect(dragStore.get()).toEqual({ kind: 'external', count: 2, target: { pane: 0, folder: '/l/dir' } });
    onDrop({ type: 'leave' });
    expect(dragStore.get()).toBeNull();
    onDrop({ type: 'drop', paths: ['/tmp/a'], position: { x: 20, y: 20 } });
    onDrop({ type: 'drop', paths: ['/tmp/b'], position: { x: 40, y: 20 } });
    // Outside the panes, or without paths, nothing happens.
    onDrop({ type: 'drop', paths: ['/tmp/c'], position: { x: 198, y: 198 } });
    onDrop({ type: 'drop', paths: [], position: { x: 40, y: 20 } });
    expect(dragStore.get()).toBeNull();
    const requests = bridge.calls.filter((call) => call.command === 'transfer_start').map((call) => call.args.request);
    expect(requests).toEqual([
      { from: { kind: 'local' }, to: { kind: 'local' }, sources: ['/tmp/a'], destDir: '/l/dir', mode: 'copy' },
      { from: { kind: 'local' }, to: { kind: 'sftp', sessionId: 0 }, sources: ['/tmp/b'], destDir: '/r', mode: 'copy' },
    ]);
  });
});
