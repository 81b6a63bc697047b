// The files view's pure parts: pane sources, sorting and filtering, the selection operations,
// name rules, formats, volumes, path splitting and permission bits. Nothing here talks to the
// core or keeps state.
import { formatDateTime, formatFixed } from '../i18n/format';
import { translate, type Translator } from '../i18n/lookup';
import { INPUT_LIMITS, hasControlChar, trimEndWhiteSpace, trimWhiteSpace } from '../lib/textRules';
import type { DirEntry, Location, Volume } from '../lib/types';

// ---- Sources -----------------------------------------------------------------------------

export type PaneSource = { kind: 'local' } | { kind: 'sftp'; alias: string; sessionId: number };

export const LOCAL_SOURCE: PaneSource = { kind: 'local' };

export function sourceId(source: PaneSource): string {
  return source.kind === 'local' ? 'local' : `sftp:${source.sessionId}`;
}

export function sourceName(source: PaneSource, t: Translator = translate): string {
  return source.kind === 'local' ? t('files.thisComputer') : source.alias;
}

export function locationOf(source: PaneSource): Location {
  return source.kind === 'local' ? { kind: 'local' } : { kind: 'sftp', sessionId: source.sessionId };
}

// ---- Entries, sorting and filtering -----------------------------------------------------

export function isFolder(entry: Pick<DirEntry, 'kind' | 'targetKind'>): boolean {
  return entry.kind === 'directory' || (entry.kind === 'symlink' && entry.targetKind === 'directory');
}

export type SortKey = 'name' | 'size' | 'modified';
export interface Sort {
  key: SortKey;
  dir: 'asc' | 'desc';
}

export const INITIAL_SORT: Sort = { key: 'name', dir: 'asc' };

// Clicking a heading: the same column turns round; a new one starts ascending for the name and
// descending for size and time.
export function nextSort(current: Sort, key: SortKey): Sort {
  if (current.key === key) return { key, dir: current.dir === 'asc' ? 'desc' : 'asc' };
  return { key, dir: key === 'name' ? 'asc' : 'desc' };
}

// One collator in the webview's own locale: file names are not texts of the interface language.
let naturalCollator: Intl.Collator | null = null;
function natural(): Intl.Collator {
  naturalCollator ??= new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
  return naturalCollator;
}

function keyOf(entry: DirEntry, key: SortKey): number {
  if (key === 'size') return entry.size;
  if (key === 'modified') return entry.modified ?? 0;
  return 0;
}

export function visibleEntries(entries: readonly DirEntry[], showHidden: boolean, sort: Sort): DirEntry[] {
  const sign = sort.dir === 'asc' ? 1 : -1;
  const collator = natural();
  return entries
    .filter((entry) => showHidden || !entry.hidden)
    .sort((a, b) => {
      const folders = Number(isFolder(b)) - Number(isFolder(a));
      if (folders !== 0) return folders;
      const byKey = keyOf(a, sort.key) - keyOf(b, sort.key);
      return sign * (byKey !== 0 ? Math.sign(byKey) : collator.compare(a.name, b.name));
    });
}

// ---- Selection ---------------------------------------------------------------------------

export interface Selection {
  selected: ReadonlySet<string>;
  anchor: string | null;
  cursor: string | null;
}

export const NO_SELECTION: Selection = { selected: new Set(), anchor: null, cursor: null };

export function single(path: string): Selection {
  return { selected: new Set([path]), anchor: path, cursor: path };
}

export function toggle(selection: Selection, path: string): Selection {
  const selected = new Set(selection.selected);
  if (selected.has(path)) selected.delete(path);
  else selected.add(path);
  return { selected, anchor: path, cursor: path };
}

export function range(selection: Selection, visible: readonly string[], path: string): Selection {
  const anchor = selection.anchor ?? path;
  const from = visible.indexOf(anchor);
  const to = visible.indexOf(path);
  if (from === -1 || to === -1) return single(path);
  const [low, high] = from <= to ? [from, to] : [to, from];
  return { selected: new Set(visible.slice(low, high + 1)), anchor, cursor: path };
}

export function selectAll(visible: readonly string[]): Selection {
  if (visible.length === 0) return NO_SELECTION;
  return { selected: new Set(visible), anchor: visible[0], cursor: visible[visible.length - 1] };
}

// Paths to select after a reload, taken like "all" over the paths that are visible.
export function selectPaths(visible: readonly string[], paths: readonly string[]): Selection {
  const wanted = new Set(paths);
  return selectAll(visible.filter((path) => wanted.has(path)));
}

export type CursorMove = -1 | 1 | 'start' | 'end';

export function moveCursor(
  selection: Selection,
  visible: readonly string[],
  move: CursorMove,
  extend: boolean,
): Selection {
  if (visible.length === 0) return NO_SELECTION;
  const at = selection.cursor === null ? -1 : visible.indexOf(selection.cursor);
  let index: number;
  if (move === 'start') index = 0;
  else if (move === 'end') index = visible.length - 1;
  else if (at === -1) index = move === 1 ? 0 : visible.length - 1;
  else index = Math.min(Math.max(at + move, 0), visible.length - 1);
  const path = visible[index];
  return extend ? range(selection, visible, path) : single(path);
}

export function prune(selection: Selection, visible: readonly string[]): Selection {
  const shown = new Set(visible);
  const selected = new Set([...selection.selected].filter((path) => shown.has(path)));
  const anchor = selection.anchor !== null && shown.has(selection.anchor) ? selection.anchor : null;
  const cursor = selection.cursor !== null && shown.has(selection.cursor) ? selection.cursor : null;
  if (selected.size === selection.selected.size && anchor === selection.anchor && cursor === selection.cursor)
    return selection;
  return { selected, anchor, cursor };
}

// Type-to-select: the buffer starts afresh after a pause longer than this.
export const TYPE_SELECT_PAUSE_MS = 800;

export interface TypeBuffer {
  text: string;
  at: number;
}

export function typeAhead(
  buffer: TypeBuffer,
  key: string,
  now: number,
  visible: readonly DirEntry[],
): { buffer: TypeBuffer; match: string | null } {
  const text = (now - buffer.at > TYPE_SELECT_PAUSE_MS ? '' : buffer.text) + key.toLowerCase();
  const match = visible.find((entry) => entry.name.toLowerCase().startsWith(text));
  return { buffer: { text, at: now }, match: match?.path ?? null };
}

// ---- History -----------------------------------------------------------------------------

export const HISTORY_LIMIT = 100;

export function pushHistory(list: readonly string[], path: string): string[] {
  return [...list, path].slice(-HISTORY_LIMIT);
}

// ---- Names -------------------------------------------------------------------------------

export type NameOs = 'windows' | 'macos' | 'linux';

const WINDOWS_RESERVED = /^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$/;

// The key of the first rule the name breaks, or null.
export function nameProblem(name: string, os: NameOs): string | null {
  if (trimWhiteSpace(name) === '') return 'files.nameProblems.empty';
  if (name === '.' || name === '..') return 'files.nameProblems.reserved';
  if (new TextEncoder().encode(name).length > INPUT_LIMITS.fileName.maxBytes) return 'files.nameProblems.tooLong';
  if (name.includes('/') || name.includes('\0')) return 'files.nameProblems.slash';
  if (os !== 'windows') return null;
  if (/[<>:"\\|?*]/.test(name) || hasControlChar(name)) return 'files.nameProblems.windowsChars';
  if (/[ .]$/.test(name)) return 'files.nameProblems.trailing';
  const stem = trimEndWhiteSpace(name.split('.')[0]).toUpperCase();
  if (WINDOWS_RESERVED.test(stem)) return 'files.nameProblems.windowsReserved';
  return null;
}

// What the rename field selects at first: a file's name up to its last dot, unless that dot is
// the first character; a folder's whole name.
export function renameSelectionEnd(name: string, folder: boolean): number {
  if (folder) return name.length;
  const dot = name.lastIndexOf('.');
  return dot > 0 ? dot : name.length;
}

// ---- Formats -----------------------------------------------------------------------------

const SIZE_UNITS = ['kb', 'mb', 'gb', 'tb', 'pb'];

// A size in bytes with the units of the language of `t` (Б, КБ, МБ … in Russian).
export function formatSize(bytes: number, t: Translator = translate): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return t('common.units.b', { size: 0 });
  if (bytes < 1024) return t('common.units.b', { size: Math.floor(bytes) });
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return t(`common.units.${SIZE_UNITS[unit]}`, { size: formatFixed(value, 1) });
}

export function formatModified(modified: number | null): string {
  return modified === null ? '—' : formatDateTime(modified);
}

export function formatPermissions(mode: number | null): string {
  if (mode === null) return '';
  let out = '';
  for (let bit = 8; bit >= 0; bit--) out += mode & (1 << bit) ? 'rwxrwxrwx'[8 - bit] : '-';
  return out;
}

// ---- Permission bits ---------------------------------------------------------------------

export const SPECIAL_BITS = 0o7000;

export function initialBits(mode: number | null): number {
  return (mode ?? 0o644) & 0o777;
}

export function octalText(bits: number): string {
  return (bits & 0o777).toString(8).padStart(3, '0');
}

// Three octal digits, or null.
export function parseOctal(text: string): number | null {
  return /^[0-7]{3}$/.test(text) ? parseInt(text, 8) : null;
}

// The mode sent: the nine bits chosen with the entry's own set-id and sticky bits.
export function chmodMode(entryMode: number | null, bits: number): number {
  return ((entryMode ?? 0) & SPECIAL_BITS) | (bits & 0o777);
}

// ---- Volumes -----------------------------------------------------------------------------

export function isWindowsPath(path: string): boolean {
  return /^[A-Za-z]:[\\/]/.test(path) || /^[A-Za-z]:$/.test(path) || path.startsWith('\\\\');
}

function withSeparator(path: string, windows: boolean): string {
  const separator = windows ? '\\' : '/';
  return path.endsWith(separator) ? path : path + separator;
}

function comparable(path: string, windows: boolean): string {
  return withSeparator(windows ? path.replaceAll('/', '\\').toLowerCase() : path, windows);
}

// The volume whose mount point is the longest prefix of the path.
export function currentVolume(volumes: readonly Volume[], path: string | null): Volume | null {
  if (path === null) return null;
  const windows = isWindowsPath(path);
  const target = comparable(path, windows);
  let best: Volume | null = null;
  for (const volume of volumes) {
    const mount = comparable(volume.mountPoint, windows);
    if (target.startsWith(mount) && (!best || volume.mountPoint.length > best.mountPoint.length)) best = volume;
  }
  return best;
}

function trimSeparator(path: string): string {
  return path.length > 1 ? path.replace(/[\\/]+$/, '') : path;
}

export function shortVolumeLabel(volume: Pick<Volume, 'mountPoint'>): string {
  const mount = volume.mountPoint;
  if (isWindowsPath(mount)) return mount.replace(/[\\/]+$/, '');
  const parts = mount.split('/').filter(Boolean);
  return parts.length ? parts[parts.length - 1] : '/';
}

export function fullVolumeLabel(volume: Pick<Volume, 'name' | 'mountPoint'>): string {
  const { name, mountPoint } = volume;
  if (name !== '' && name !== mountPoint) {
    return isWindowsPath(mountPoint) ? `${name} (${shortVolumeLabel(volume)})` : name;
  }
  if (mountPoint === '/' || mountPoint === '') return translate('files.systemDrive');
  return mountPoint.replace(/\\+$/, '');
}

export function usedPercent(volume: Pick<Volume, 'totalBytes' | 'availableBytes'>): number {
  if (!(volume.totalBytes > 0)) return 0;
  return Math.round(((volume.totalBytes - volume.availableBytes) / volume.totalBytes) * 100);
}

// ---- Paths -------------------------------------------------------------------------------

export interface Crumb {
  label: string;
  path: string;
}

// The path bar's buttons, from the root to the current folder.
export function splitPath(path: string): Crumb[] {
  if (isWindowsPath(path)) {
    const parts = path.split(/[\\/]+/).filter(Boolean);
    const unc = path.startsWith('\\\\');
    const rootLabel = unc ? `\\\\${parts[0]}` : parts[0];
    const crumbs: Crumb[] = [{ label: rootLabel, path: `${rootLabel}\\` }];
    let at = rootLabel;
    for (const part of parts.slice(1)) {
      at = `${at}\\${part}`;
      crumbs.push({ label: part, path: at });
    }
    return crumbs;
  }
  const crumbs: Crumb[] = [{ label: '/', path: '/' }];
  let at = '';
  for (const part of path.split('/').filter((piece) => piece !== '')) {
    at = `${at}/${part}`;
    crumbs.push({ label: part, path: at });
  }
  return crumbs;
}

export function lastComponent(path: string): string {
  const parts = trimSeparator(path).split(/[\\/]/);
  return parts[parts.length - 1] || path;
}
