// One pane's life over one source: listing with numbered requests (only the newest answer
// counts), history, the local watch, sorting, hidden files, selection, busy file operations and
// the dialogs' state. The pane's view draws this state and forwards input to it; nothing here
// touches the DOM, so the pane works the same over rows that are not rendered.
import { translate } from '../i18n/lookup';
import { errorPhrase, sshErrorPhrase, type Phrase } from '../lib/errors';
import { createStore, type Store } from '../lib/store';
import type { DirEntry, DirListing, Volume } from '../lib/types';
import { transferStore } from './transfers';
import {
  INITIAL_SORT,
  isFolder,
  moveCursor,
  NO_SELECTION,
  nextSort,
  prune,
  pushHistory,
  range,
  selectAll,
  selectPaths,
  single,
  sourceId,
  sourceName,
  toggle,
  typeAhead,
  visibleEntries,
  type CursorMove,
  type PaneSource,
  type Selection,
  type Sort,
  type SortKey,
  type TypeBuffer,
} from './model';
import { otherPane, type PaneIndex } from './panes';
import { sourceOps, type SourceOps } from './sources';
import { startTransfer } from './transfers';

export const SHOW_HIDDEN_KEY = 'pel-desktop:files:show-hidden';

export function readShowHidden(): boolean {
  try {
    return JSON.parse(localStorage.getItem(SHOW_HIDDEN_KEY) ?? 'false') === true;
  } catch {
    return false;
  }
}

function writeShowHidden(value: boolean): void {
  try {
    localStorage.setItem(SHOW_HIDDEN_KEY, JSON.stringify(value));
  } catch {
    // The switch still holds for this pane.
  }
}

// What went wrong, kept as phrases so that the pane draws it in the language in force; the
// detail is the core's own message as it came, or a hint of ours.
export interface Problem {
  phrase: Phrase;
  detail: string | Phrase;
  file?: string;
}

export type PaneDialog =
  | { type: 'newFolder' }
  | { type: 'rename'; entry: DirEntry }
  | { type: 'delete'; entries: DirEntry[] }
  | { type: 'permissions'; entry: DirEntry };

export interface PaneState {
  listing: DirListing | null;
  home: string | null;
  volumes: Volume[];
  back: string[];
  forward: string[];
  selection: Selection;
  sort: Sort;
  showHidden: boolean;
  visible: DirEntry[];
  // A listing failure that takes the list's place, and the bar above the list.
  error: Problem | null;
  message: Problem | null;
  busy: string | null;
  dialog: PaneDialog | null;
  editingPath: boolean;
}

// The view's clipboard, shared by both panes for the page's life.
export interface FilesClipboard {
  mode: 'copy' | 'cut';
  source: PaneSource;
  paths: string[];
}
export const clipboardStore = createStore<FilesClipboard | null>(null);

// The panes on screen by index, for commands that reach the other pane.
const registry = new Map<PaneIndex, PaneController>();

export function paneAt(index: PaneIndex): PaneController | undefined {
  return registry.get(index);
}

interface ListRequest {
  history: boolean;
  quiet: boolean;
  select?: readonly string[];
  focus?: boolean;
}

function describe(source: PaneSource, rejection: unknown): Problem {
  return source.kind === 'sftp' ? sshErrorPhrase(rejection) : errorPhrase(rejection);
}

export class PaneController {
  readonly store: Store<PaneState>;
  readonly ops: SourceOps;
  private sequence = 0;
  private typing: TypeBuffer = { text: '', at: 0 };
  private watchedPath: string | null = null;
  private stopWatch: (() => void) | null = null;
  private disposed = false;
  // Set by the view: gives the keyboard focus to the list.
  focusList: () => void = () => {};

  constructor(
    readonly index: PaneIndex,
    readonly source: PaneSource,
    private readonly now: () => number = Date.now,
  ) {
    this.ops = sourceOps(source);
    this.store = createStore<PaneState>({
      listing: null,
      home: null,
      volumes: [],
      back: [],
      forward: [],
      selection: NO_SELECTION,
      sort: INITIAL_SORT,
      showHidden: readShowHidden(),
      visible: [],
      error: null,
      message: null,
      busy: null,
      dialog: null,
      editingPath: false,
    });
  }

  get state(): PaneState {
    return this.store.get();
  }

  get path(): string | null {
    return this.state.listing?.path ?? null;
  }

  get name(): string {
    return sourceName(this.source);
  }

  private set(change: Partial<PaneState>): void {
    if (this.disposed) return;
    this.store.set((state) => {
      const next = { ...state, ...change };
      if (('listing' in change || 'showHidden' in change || 'sort' in change) && !('visible' in change)) {
        next.visible = visibleEntries(next.listing?.entries ?? [], next.showHidden, next.sort);
        if (!('selection' in change))
          next.selection = prune(
            next.selection,
            next.visible.map((entry) => entry.path),
          );
      }
      return next;
    });
  }

  private visiblePaths(): string[] {
    return this.state.visible.map((entry) => entry.path);
  }

  // ---- Life --------------------------------------------------------------------------------

  async start(): Promise<void> {
    // React's development checks dispose a pane and start it again.
    this.disposed = false;
    registry.set(this.index, this);
    let volumes: Volume[] = [];
    if (this.ops.volumes) {
      volumes = await this.ops.volumes().catch(() => []);
      this.set({ volumes });
    }
    let home: string;
    try {
      home = await this.ops.home();
    } catch (rejection) {
      if (volumes.length > 0) {
        await this.list(volumes[0].mountPoint, { history: false, quiet: true });
      } else {
        this.set({ error: describe(this.source, rejection) });
      }
      return;
    }
    this.set({ home });
    await this.list(home, { history: false, quiet: true });
  }

  dispose(): void {
    if (registry.get(this.index) === this) registry.delete(this.index);
    this.disposed = true;
    this.sequence++;
    this.stopWatch?.();
    this.stopWatch = null;
    this.watchedPath = null;
  }

  // ---- Listing -----------------------------------------------------------------------------

  private async list(path: string, request: ListRequest): Promise<boolean> {
    const number = ++this.sequence;
    let listing: DirListing;
    try {
      listing = await this.ops.list(path);
    } catch (rejection) {
      if (number !== this.sequence || this.disposed) return false;
      const problem = describe(this.source, rejection);
      if (request.quiet) this.set({ error: problem });
      else this.set({ message: problem });
      return false;
    }
    if (number !== this.sequence || this.disposed) return false;
    const previous = this.path;
    const change: Partial<PaneState> = { listing, error: null };
    if (request.history && previous !== null && previous !== listing.path) {
      change.back = pushHistory(this.state.back, previous);
      change.forward = [];
    }
    // Sorted once here: a large folder takes a while.
    const visible = visibleEntries(listing.entries, this.state.showHidden, this.state.sort);
    const paths = visible.map((entry) => entry.path);
    change.visible = visible;
    if (request.select) change.selection = selectPaths(paths, request.select);
    else if (request.history) change.selection = NO_SELECTION;
    else change.selection = prune(this.state.selection, paths);
    this.set(change);
    this.followWatch(listing.path);
    if (request.focus) this.focusList();
    return true;
  }

  navigate(path: string, select?: readonly string[]): Promise<boolean> {
    return this.list(path, { history: true, quiet: false, select, focus: true });
  }

  reload(select?: readonly string[]): Promise<boolean> {
    const path = this.path;
    if (path === null) return Promise.resolve(false);
    return this.list(path, { history: false, quiet: true, select });
  }

  retry(): void {
    const path = this.path;
    if (path !== null) void this.list(path, { history: false, quiet: true });
  }

  goHome(): void {
    const home = this.state.home;
    if (home !== null) void this.navigate(home);
  }

  private async step(from: 'back' | 'forward'): Promise<void> {
    const list = this.state[from];
    if (list.length === 0) return;
    const target = list[list.length - 1];
    const previous = this.path;
    if (!(await this.list(target, { history: false, quiet: false }))) return;
    const other = from === 'back' ? 'forward' : 'back';
    const change: Partial<PaneState> = {
      [from]: this.state[from].slice(0, -1),
      selection: NO_SELECTION,
    };
    if (previous !== null) change[other] = pushHistory(this.state[other], previous);
    this.set(change);
    this.focusList();
  }

  back(): Promise<void> {
    return this.step('back');
  }

  forward(): Promise<void> {
    return this.step('forward');
  }

  up(): void {
    const listing = this.state.listing;
    if (!listing || listing.parent === null) return;
    void this.navigate(listing.parent, [listing.path]);
  }

  // The watch follows the current folder of a local pane; one set up after the path moved on
  // is stopped at once.
  private followWatch(path: string): void {
    if (!this.ops.watch || this.watchedPath === path) return;
    this.stopWatch?.();
    this.stopWatch = null;
    this.watchedPath = path;
    this.ops
      .watch(path, () => void this.reload())
      .then(
        (stop) => {
          if (this.disposed || this.watchedPath !== path) stop();
          else this.stopWatch = stop;
        },
        () => {},
      );
  }

  // ---- Sorting and hidden files --------------------------------------------------------------

  sortBy(key: SortKey): void {
    this.set({ sort: nextSort(this.state.sort, key) });
  }

  toggleHidden(): void {
    const showHidden = !this.state.showHidden;
    writeShowHidden(showHidden);
    this.set({ showHidden });
  }

  // ---- Selection ---------------------------------------------------------------------------

  setSelection(selection: Selection): void {
    this.set({ selection });
  }

  selectSingle(path: string): void {
    this.set({ selection: single(path) });
  }

  selectToggle(path: string): void {
    this.set({ selection: toggle(this.state.selection, path) });
  }

  selectRange(path: string): void {
    this.set({ selection: range(this.state.selection, this.visiblePaths(), path) });
  }

  selectAll(): void {
    this.set({ selection: selectAll(this.visiblePaths()) });
  }

  clearSelection(): void {
    this.set({ selection: NO_SELECTION });
  }

  moveCursor(move: CursorMove, extend: boolean): void {
    this.set({ selection: moveCursor(this.state.selection, this.visiblePaths(), move, extend) });
  }

  typeToSelect(key: string): void {
    const { buffer, match } = typeAhead(this.typing, key, this.now(), this.state.visible);
    this.typing = buffer;
    if (match !== null) this.set({ selection: single(match) });
  }

  selectedEntries(): DirEntry[] {
    const { selected } = this.state.selection;
    return this.state.visible.filter((entry) => selected.has(entry.path));
  }

  // ---- Commands ----------------------------------------------------------------------------

  dismissMessage(): void {
    this.set({ message: null });
  }

  showMessage(message: Problem | null): void {
    this.set({ message });
  }

  setEditingPath(editingPath: boolean): void {
    this.set({ editingPath });
  }

  // Every file action refuses entries the listing marks unreachable: their paths name nothing
  // the core could act on. True when it refused.
  private refusesUnreachable(entries: readonly DirEntry[]): boolean {
    if (!entries.some((entry) => entry.unreachable)) return false;
    this.set({
      message: { phrase: { key: 'files.panel.unreachable' }, detail: { key: 'files.panel.unreachableHint' } },
    });
    return true;
  }

  openDialog(dialog: PaneDialog | null): void {
    this.set({ dialog });
    if (dialog === null) this.focusList();
  }

  open(entry?: DirEntry): void {
    const selected = entry ? [entry] : this.selectedEntries();
    if (selected.length !== 1 || this.refusesUnreachable(selected)) return;
    const target = selected[0];
    if (isFolder(target)) {
      void this.navigate(target.path);
    } else if (this.ops.open) {
      this.ops.open(target.path).catch((rejection) => this.set({ message: describe(this.source, rejection) }));
    } else {
      this.set({
        message: { phrase: { key: 'files.panel.openRemote' }, detail: { key: 'files.panel.openRemoteHint' } },
      });
    }
  }

  reveal(path: string): void {
    if (this.refusesUnreachable(this.state.visible.filter((entry) => entry.path === path))) return;
    this.ops.reveal?.(path).catch((rejection) => this.set({ message: describe(this.source, rejection) }));
  }

  rename(): void {
    const selected = this.selectedEntries();
    if (selected.length === 1 && !this.refusesUnreachable(selected))
      this.openDialog({ type: 'rename', entry: selected[0] });
  }

  trash(): void {
    const selected = this.selectedEntries();
    if (selected.length === 0 || this.state.busy !== null || this.refusesUnreachable(selected)) return;
    const trash = this.ops.trash;
    if (!trash) {
      this.openDialog({ type: 'delete', entries: selected });
      return;
    }
    void this.runBusy(translate('files.panel.trashing'), () => trash(selected.map((item) => item.path)));
  }

  deletePermanently(): void {
    const selected = this.selectedEntries();
    if (selected.length > 0 && !this.refusesUnreachable(selected))
      this.openDialog({ type: 'delete', entries: selected });
  }

  confirmDelete(entries: DirEntry[]): void {
    this.openDialog(null);
    void this.runBusy(translate('files.panel.deleting'), () =>
      this.ops.deletePermanently(entries.map((item) => item.path)),
    );
  }

  permissions(): void {
    const selected = this.selectedEntries();
    if (this.ops.chmod && selected.length === 1 && !this.refusesUnreachable(selected))
      this.openDialog({ type: 'permissions', entry: selected[0] });
  }

  newFolder(): void {
    if (this.path !== null) this.openDialog({ type: 'newFolder' });
  }

  refresh(): void {
    void this.reload();
    this.ops.volumes?.().then(
      (volumes) => this.set({ volumes }),
      () => {},
    );
  }

  refreshVolumes(): void {
    this.ops.volumes?.().then(
      (volumes) => this.set({ volumes }),
      () => {},
    );
  }

  private async runBusy(label: string, work: () => Promise<unknown>): Promise<void> {
    this.set({ busy: label, message: null });
    try {
      await work();
    } catch (rejection) {
      this.set({ message: describe(this.source, rejection) });
    }
    this.set({ busy: null });
    await this.reload();
    this.focusList();
  }

  // The dialogs' requests: a failure rejects with the text shown under the field.
  async createFolder(name: string): Promise<void> {
    const parent = this.path;
    if (parent === null) return;
    const created = await this.ops.createDir(parent, name);
    this.openDialog(null);
    await this.reload([created]);
  }

  async renameTo(entry: DirEntry, newName: string): Promise<void> {
    if (!isFolder(entry) && newName === entry.name) {
      this.openDialog(null);
      return;
    }
    const renamed = await this.ops.rename(entry.path, newName);
    if (clipboardStore.get()?.paths.includes(entry.path)) clipboardStore.set(null);
    this.openDialog(null);
    await this.reload([renamed]);
  }

  async chmod(entry: DirEntry, mode: number): Promise<void> {
    await this.ops.chmod?.(entry.path, mode);
    this.openDialog(null);
    await this.reload([entry.path]);
  }

  copy(mode: 'copy' | 'cut'): void {
    const selected = this.selectedEntries();
    if (this.refusesUnreachable(selected)) return;
    const paths = selected.map((entry) => entry.path);
    if (paths.length > 0) clipboardStore.set({ mode, source: this.source, paths });
  }

  async paste(): Promise<void> {
    const clip = clipboardStore.get();
    const destDir = this.path;
    if (!clip || destDir === null) return;
    if (clip.mode === 'cut') clipboardStore.set(null);
    const created = await startTransfer({
      from: clip.source,
      to: this.source,
      sources: clip.paths,
      destDir,
      mode: clip.mode === 'cut' ? 'move' : 'copy',
    });
    if (created) await this.reload(created);
  }

  toOther(mode: 'copy' | 'move'): void {
    const selected = this.selectedEntries();
    if (this.refusesUnreachable(selected)) return;
    const sources = selected.map((entry) => entry.path);
    if (sources.length === 0) return;
    const other = paneAt(otherPane(this.index));
    const destDir = other?.path ?? null;
    if (!other || destDir === null) {
      this.set({ message: { phrase: { key: 'files.panel.noOtherFolder' }, detail: '' } });
      return;
    }
    void startTransfer({ from: this.source, to: other.source, sources, destDir, mode });
  }

  switchPane(): void {
    paneAt(otherPane(this.index))?.focusList();
  }

  // A transfer touching this source ended.
  sourceVersionsChanged(): void {
    void this.reload();
  }
}

export function paneSourceVersion(source: PaneSource): number {
  return transferStore.get().sourceVersions.get(sourceId(source)) ?? 0;
}
