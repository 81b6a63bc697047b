// Transfer jobs against a fake bridge whose transfer_start the test answers by hand and whose
// event channel it drives: the event table, late answers, cancel, the end of a job and what the
// panel shows.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { formatSize, type PaneSource } from '../../src/files/model';
import {
  cancelTransfer,
  jobPercent,
  jobStatus,
  jobTitle,
  startTransfer,
  timeLeftText,
  type StartRequest,
  type TransferJob,
} from '../../src/files/transfers';
import { translate } from '../../src/i18n/lookup';
import { setPreference as setLanguage } from '../../src/i18n/locale';
import { pageState, shownLog, resetPageState } from './pageState';
import { installHost, removeBridges, type FakeBridge, type FakeChannel } from './fakeBridge';

const LOCAL: PaneSource = { kind: 'local' };
const BOX: PaneSource = { kind: 'sftp', alias: 'box', sessionId: 0 };

interface PendingStart {
  channel: FakeChannel;
  resolve: (id: number) => void;
  reject: (error: unknown) => void;
}

let bridge: FakeBridge;
let starts: PendingStart[];

beforeEach(() => {
  vi.useFakeTimers();
  setLanguage('en');
  resetPageState();
  starts = [];
  bridge = installHost().answer(
    'transfer_start',
    (args) =>
      new Promise((resolve, reject) => {
        starts.push({ channel: args.onEvent as FakeChannel, resolve, reject });
      }),
  );
});

afterEach(() => {
  vi.useRealTimers();
  removeBridges();
});

const job = () => pageState().transfers[0];
const request = (extra: Partial<StartRequest> = {}): StartRequest => ({
  from: LOCAL,
  to: BOX,
  sources: ['/home/me/a.txt'],
  destDir: '/srv',
  mode: 'copy',
  ...extra,
});

describe('jobs', () => {
  it('sends the request with locations and follows events that come before the answer', async () => {
    const result = startTransfer(request());
    expect(job().state).toBe('starting');
    expect(bridge.calls.at(-1)?.args.request).toEqual({
      from: { kind: 'local' },
      to: { kind: 'sftp', sessionId: 0 },
      sources: ['/home/me/a.txt'],
      destDir: '/srv',
      mode: 'copy',
    });
    const start = starts[0];
    start.channel.onmessage({ type: 'scanned', totalBytes: 100, totalFiles: 1 });
    start.channel.onmessage({ type: 'progress', doneBytes: 40, doneFiles: 0, current: 'a.txt' });
    expect(job()).toMatchObject({ state: 'running', totalBytes: 100, doneBytes: 40, current: 'a.txt', id: null });
    // The late answer only sets the id; a running job stays running.
    start.resolve(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(job()).toMatchObject({ state: 'running', id: 0 });
    expect(bridge.calls.some((call) => call.command === 'transfer_cancel')).toBe(false);
    cancelTransfer(job().key);
    expect(bridge.calls.at(-1)).toEqual({ command: 'transfer_cancel', args: { id: 0 } });

    start.channel.onmessage({ type: 'done', created: ['/srv/a.txt'], skipped: 2 });
    await expect(result).resolves.toEqual(['/srv/a.txt']);
    expect(job()).toMatchObject({ state: 'done', skipped: 2 });
    expect(job().finishedAt).not.toBeNull();
    const state = pageState();
    expect([state.sourceVersions.get('local'), state.sourceVersions.get('sftp:0')]).toEqual([1, 1]);
    expect(shownLog().at(-1)).toMatchObject({
      level: 'info',
      alias: 'box',
      message: 'Copied “a.txt”: this computer → box',
    });
    // A done job leaves the list after five seconds.
    await vi.advanceTimersByTimeAsync(4999);
    expect(pageState().transfers).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(pageState().transfers).toHaveLength(0);
  });

  it.each<[string, (start: PendingStart) => void, TransferJob['state'], boolean]>([
    [
      'cancelled by the core',
      (start) => start.channel.onmessage({ type: 'failed', error: { kind: 'cancelled', message: 'stop' } }),
      'cancelled',
      false,
    ],
    [
      'failed on the way',
      (start) => start.channel.onmessage({ type: 'failed', error: { kind: 'io', message: 'disk full' } }),
      'failed',
      true,
    ],
    [
      'refused at the start',
      (start) => start.reject({ kind: 'notConnected', message: 'session 0 is gone' }),
      'failed',
      true,
    ],
  ])('%s', async (_, finish, state, logged) => {
    const result = startTransfer(request({ from: BOX, to: LOCAL, sources: ['/a', '/b', '/c'], mode: 'move' }));
    finish(starts[0]);
    await expect(result).resolves.toBeNull();
    expect(job().state).toBe(state);
    const log = shownLog();
    expect(log.length).toBe(logged ? 1 : 0);
    if (logged) expect(log[0]).toMatchObject({ level: 'error', alias: 'box' });
    if (logged) expect(log[0].message).toMatch(/^Could not move 3 items: box → this computer: /);
    // An ended job's title says what happened, not what it was doing.
    expect(jobTitle(job().request, translate, job().state)).toBe(
      state === 'cancelled'
        ? 'Move of 3 items cancelled: box → this computer'
        : 'Could not move 3 items: box → this computer',
    );
    // Both sources are listed again either way; an ended job stays until dismissed.
    expect(pageState().sourceVersions.get('sftp:0')).toBe(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(pageState().transfers).toHaveLength(1);
    // Events after the end change nothing.
    starts[0].channel.onmessage({ type: 'progress', doneBytes: 5, doneFiles: 1, current: 'x' });
    expect(job().state).toBe(state);
  });

  it('a failed job carries the described error into the log with its detail', async () => {
    const result = startTransfer(request());
    starts[0].channel.onmessage({ type: 'failed', error: { kind: 'notConnected', message: 'session 0 is gone' } });
    await result;
    expect(job().error?.detail).toBe('session 0 is gone');
    expect(shownLog()[0].detail).toBe('session 0 is gone');
  });
});

describe('a name in use at the destination', () => {
  afterEach(() => setLanguage('en'));

  it.each<[string, string[], string[], string, string, string]>([
    [
      'one file',
      ['/home/me/a.txt'],
      ['/srv/a (2).txt'],
      'Done · the name was in use, saved as “a (2).txt”',
      'Готово · имя было занято, сохранено как «a (2).txt»',
      ' — the name was in use, saved as “a (2).txt”',
    ],
    [
      'one of two, a folder among them',
      ['/home/me/a.txt', '/home/me/photos.2024'],
      ['/srv/a.txt', '/srv/photos.2024 (2)'],
      'Done · the name was in use, saved as “photos.2024 (2)”',
      'Готово · имя было занято, сохранено как «photos.2024 (2)»',
      ' — the name was in use, saved as “photos.2024 (2)”',
    ],
    ['none', ['/home/me/a.txt'], ['/srv/a.txt'], 'Done', 'Готово', ''],
  ])('%s: the line and the log say the new name', async (_, sources, created, english, russian, logged) => {
    const result = startTransfer(request({ sources }));
    starts[0].channel.onmessage({ type: 'done', created, skipped: 0 });
    await result;
    expect(jobStatus(job(), Date.now())).toBe(english);
    expect(shownLog()[0].message).toBe(`${jobTitle(request({ sources }), translate, 'done')}${logged}`);
    setLanguage('ru');
    expect(jobStatus(job(), Date.now())).toBe(russian);
  });
});

describe('a job in another language', () => {
  afterEach(() => setLanguage('en'));

  it('draws its title, failure and log line in the language in force', async () => {
    const result = startTransfer(request());
    expect(jobTitle(job().request, translate, job().state)).toBe('Copying “a.txt”: this computer → box');
    starts[0].channel.onmessage({ type: 'failed', error: { kind: 'notConnected', message: 'session 0 is gone' } });
    await result;
    const shown = () => [jobTitle(job().request, translate, job().state), jobStatus(job(), Date.now())];
    expect(shown()).toEqual([
      'Could not copy “a.txt”: this computer → box',
      'The SSH session is closed. Connect again.',
    ]);
    expect(shownLog()[0].message).toBe(
      'Could not copy “a.txt”: this computer → box: The SSH session is closed. Connect again.',
    );
    setLanguage('ru');
    expect(shown()).toEqual([
      'Не удалось скопировать «a.txt»: этот компьютер → box',
      'Сеанс SSH закрыт. Подключитесь снова.',
    ]);
    expect(shownLog()[0].message).toBe(
      'Не удалось скопировать «a.txt»: этот компьютер → box: Сеанс SSH закрыт. Подключитесь снова.',
    );
  });
});

describe('what the panel shows', () => {
  const base: TransferJob = {
    key: 'k',
    id: 1,
    mode: 'copy',
    request: { from: { kind: 'local' }, to: { kind: 'local' }, sources: [], destDir: '/', mode: 'copy' },
    fromSource: 'local',
    toSource: 'local',
    state: 'running',
    totalBytes: 0,
    totalFiles: 0,
    doneBytes: 0,
    doneFiles: 0,
    current: '',
    startedAt: 1_000_000,
    finishedAt: null,
    skipped: 0,
    renamed: [],
    error: null,
    cancelAsked: false,
  };

  it.each<[Partial<TransferJob>, number | null]>([
    [{ state: 'done' }, 100],
    [{ state: 'scanning', totalBytes: 10, doneBytes: 5 }, null],
    [{ totalBytes: 1000, doneBytes: 999, totalFiles: 2, doneFiles: 0 }, 99],
    [{ totalBytes: 0, totalFiles: 3, doneFiles: 2 }, 66],
    [{ totalBytes: 10, doneBytes: 20 }, 100],
    [{ totalBytes: 0, totalFiles: 0 }, null],
  ])('percent of %j', (change, percent) => {
    expect(jobPercent({ ...base, ...change })).toBe(percent);
  });

  it.each<[Partial<TransferJob>, number, string]>([
    [{ state: 'starting' }, 0, 'Counting files…'],
    [{ state: 'done', skipped: 2 }, 0, 'Done · links skipped: 2'],
    [{ state: 'cancelled' }, 0, 'Cancelled'],
    // No speed within the first half second.
    [{ totalBytes: 2048, doneBytes: 1024, totalFiles: 1 }, 500, '1.0 KB of 2.0 KB'],
    [
      { totalBytes: 3 * 1024 ** 2, doneBytes: 1024 ** 2, totalFiles: 4, doneFiles: 1 },
      2000,
      '1.0 MB of 3.0 MB · 1 of 4 files · 512.0 KB/s · 4 s left',
    ],
  ])('status of %j after %d ms', (change, elapsed, text) => {
    expect(jobStatus({ ...base, ...change }, base.startedAt + elapsed)).toBe(text);
  });

  it('says sizes and speed in the units of the language in force', () => {
    const running = { ...base, totalBytes: 3145728, doneBytes: 1048576, totalFiles: 4, doneFiles: 1 };
    setLanguage('ru');
    try {
      expect(jobStatus(running, base.startedAt + 2000)).toBe(
        '1,0 МБ из 3,0 МБ · файлов: 1 из 4 · 512,0 КБ/с · осталось 4 с',
      );
      expect([0, 1023, 1024 ** 3 * 1.5].map((bytes) => formatSize(bytes))).toEqual(['0 Б', '1023 Б', '1,5 ГБ']);
    } finally {
      setLanguage('en');
    }
  });

  it.each<[number, string]>([
    [Number.POSITIVE_INFINITY, ''],
    [-1, ''],
    [0.2, '1 s'],
    [59.4, '59 s'],
    [89, '1 min'],
    [3569, '59 min'],
    [3570, '1 h 0 min'],
    [7530, '2 h 6 min'],
  ])('time left %d s → %j', (seconds, text) => {
    expect(timeLeftText(seconds)).toBe(text);
  });

  it.each<[StartRequest, string]>([
    [request({ sources: ['C:\\Users\\me\\notes.md'] }), 'Copying “notes.md”: this computer → box'],
    [request({ sources: ['/a', '/b', '/c'], mode: 'move', from: BOX, to: BOX }), 'Moving 3 items: box → box'],
    [request({ sources: ['/srv/dir/'] }), 'Copying “dir”: this computer → box'],
  ])('title %#', (start, title) => {
    expect(jobTitle(start)).toBe(title);
  });
});
