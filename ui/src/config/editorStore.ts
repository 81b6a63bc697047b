// The `~/.ssh/config` editor's state: the file as last read, the draft both modes edit, the save
// and its notices. The editor is made once and lives while other pages show, so this is one store.
import { connectionsStore, showConnectionsPage } from '../connections/pages';
import { sshApi } from '../lib/api';
import { errorPhrase, kindOf, type ErrorPhrase } from '../lib/errors';
import { readJsonPref, writeJsonPref } from '../lib/prefs';
import { navigationStore } from '../lib/navigation';
import { createStore, useStore } from '../lib/store';
import type { SshConfigFile, SshConfigWriteResult } from '../lib/types';
import { configWasRead, loadHosts, onConfigRead, type ConfigReadListener } from '../hosts/store';
import { refusedSaveOf, writeConfigAsAgreed, type RefusedSave } from './RefusedLines';
import { addHostBlock, freeAlias, parseSshConfig } from './textModel';

export type ConfigMode = 'form' | 'text';
export const MODE_STORAGE_KEY = 'connections.configMode';

export type EditorNotice =
  | { kind: 'info'; alias: string }
  // `kept`: lines ssh refuses that the user chose to save all the same.
  | { kind: 'saved'; result: SshConfigWriteResult; kept: RefusedSave | null }
  | { kind: 'conflict' }
  // The core held the save over lines ssh refuses; `text` is the draft it held and `overwrite`
  // the save's own flag, both kept for "Save anyway".
  | { kind: 'refused'; save: RefusedSave; text: string; overwrite: boolean }
  | ({ kind: 'error' } & ErrorPhrase);

export type PendingRequest = { kind: 'add' } | { kind: 'edit'; alias: string };

export interface EditorState {
  file: SshConfigFile | null;
  draft: string;
  readError: ErrorPhrase | null;
  reading: boolean;
  saving: boolean;
  notice: EditorNotice | null;
  mode: ConfigMode;
  selected: number;
  focusPatterns: boolean;
  reveal: { line: number; offset: number } | null;
  pending: PendingRequest | null;
  // Raised when the form must show the draft afresh, every field included: a field keeps the
  // text typed into it while the draft's value stays the same, which after a revert or a reload
  // would leave a refused value (and its problem) standing over the value restored.
  formEpoch: number;
}

export function storedMode(value: unknown): ConfigMode {
  return value === 'text' ? 'text' : 'form';
}

function initialState(): EditorState {
  return {
    file: null,
    draft: '',
    readError: null,
    reading: false,
    saving: false,
    notice: null,
    mode: 'form',
    selected: 0,
    focusPatterns: false,
    reveal: null,
    pending: null,
    formEpoch: 0,
  };
}

export const editorStore = createStore<EditorState>(initialState());

export function useEditor<S>(select: (state: EditorState) => S): S {
  return useStore(editorStore, select);
}

export const isDirty = (state: EditorState) => state.file !== null && state.draft !== state.file.text;

const update = (patch: Partial<EditorState> | ((s: EditorState) => Partial<EditorState>)) =>
  editorStore.set((s) => ({ ...s, ...(typeof patch === 'function' ? patch(s) : patch) }));

/** Called when the editor is made: the stored mode, then the first read. */
export function startEditor(): Promise<void> {
  editorStore.set({
    ...initialState(),
    pending: editorStore.get().pending,
    mode: storedMode(readJsonPref(MODE_STORAGE_KEY)),
  });
  return readFile();
}

export function setMode(mode: ConfigMode): void {
  update({ mode });
  writeJsonPref(MODE_STORAGE_KEY, mode);
}

export function setDraft(draft: string): void {
  update({ draft });
}

export function selectBlock(selected: number): void {
  update({ selected });
}

export function dismissNotice(): void {
  update({ notice: null });
}

export function patternsFocused(): void {
  update({ focusPatterns: false });
}

export function revealLine(line: number): void {
  const lines = editorStore.get().draft.split('\n');
  const offset = lines.slice(0, line).reduce((sum, l) => sum + l.length + 1, 0);
  update({ mode: 'text', reveal: { line, offset } });
  writeJsonPref(MODE_STORAGE_KEY, 'text');
}

export function revealDone(): void {
  update({ reveal: null });
}

async function read(afresh: boolean): Promise<void> {
  update({ reading: true });
  try {
    const file = await sshApi.configRead();
    const pending = editorStore.get().pending;
    update((s) => ({
      file,
      draft: file.text,
      readError: null,
      notice: null,
      reading: false,
      pending: null,
      formEpoch: afresh ? s.formEpoch + 1 : s.formEpoch,
    }));
    if (pending?.kind === 'add') addHost();
    else if (pending?.kind === 'edit') editHost(pending.alias);
    configWasRead(true, editorHearsRead);
  } catch (rejection) {
    // The reason of this read, never one left from an earlier read.
    const readError = errorPhrase(rejection);
    update({ file: null, draft: '', readError, reading: false });
    configWasRead(false, editorHearsRead, readError);
  }
}

// Another view read the file: a reason shown here that the file now reads past, or a file shown
// here that now fails, is read again (an editor holding edits keeps them).
const editorHearsRead: ConfigReadListener = (read) => {
  const state = editorStore.get();
  if (read ? state.readError !== null : state.file !== null) void readIfIdle();
};
onConfigRead(editorHearsRead);

/** Reads the file on the user's request: the draft and every field of the form take it. */
export function readFile(): Promise<void> {
  return read(true);
}

/**
 * The editor came into sight, or another part of the interface (the host drawer, a sync run)
 * changed the file: read it again, as the host list does, unless the draft holds edits, which the
 * save's conflict check guards instead. A file that could not be read is read again too.
 */
export function readIfIdle(): Promise<void> | undefined {
  const state = editorStore.get();
  if (isDirty(state) || state.saving || state.reading) return undefined;
  return read(false);
}

export const configChangedElsewhere = readIfIdle;

export function addHost(): void {
  const state = editorStore.get();
  if (state.file === null) {
    update({ pending: { kind: 'add' } });
    return;
  }
  const { text, index } = addHostBlock(state.draft, [freeAlias(parseSshConfig(state.draft), 'new-host')]);
  update({ mode: 'form', draft: text, selected: index, focusPatterns: true });
  writeJsonPref(MODE_STORAGE_KEY, 'form');
}

export function editHost(alias: string): void {
  const state = editorStore.get();
  if (state.file === null) {
    update({ pending: { kind: 'edit', alias } });
    return;
  }
  const index = parseSshConfig(state.draft).blocks.findIndex((b) => b.kind === 'host' && b.patterns.includes(alias));
  if (index < 0) update({ mode: 'form', notice: { kind: 'info', alias } });
  else update({ mode: 'form', selected: index });
  writeJsonPref(MODE_STORAGE_KEY, 'form');
}

/** Whether the editor is what the user sees. */
export function editorShown(): boolean {
  return navigationStore.get().view === 'connections' && connectionsStore.get().page === 'config';
}

/** Shows the editor page, on the block of the alias when one is given. */
export function openConfig(alias?: string): void {
  const state = editorStore.get();
  // Coming into sight reads the file again: the request waits for that read, so that it finds the
  // block in the file as it is now.
  const readsFirst = !editorShown() && !isDirty(state) && !state.saving;
  showConnectionsPage('config');
  if (alias === undefined) return;
  if (readsFirst) update({ pending: { kind: 'edit', alias } });
  else editHost(alias);
}

export function revert(): void {
  const { file } = editorStore.get();
  if (file) update((s) => ({ draft: file.text, notice: null, formEpoch: s.formEpoch + 1 }));
}

/**
 * Writes the draft. A draft with lines ssh refuses is held by the core: the notice lists them and
 * asks, and only `keepRefusedLines` (the user's "Save anyway" over that list) writes it.
 */
export async function save(
  overwrite = false,
  keepRefusedLines = false,
  agreed: RefusedSave | null = null,
): Promise<void> {
  const state = editorStore.get();
  if (state.file === null || state.saving) return;
  const kept = keepRefusedLines && state.notice?.kind === 'refused' ? state.notice.save : null;
  update({ saving: true });
  try {
    const result = await writeConfigAsAgreed(state.draft, state.file.text, overwrite, keepRefusedLines, agreed);
    update({
      file: result.file,
      draft: result.file.text,
      saving: false,
      notice: { kind: 'saved', result, kept: kept ?? agreed },
    });
    void loadHosts();
  } catch (rejection) {
    const refused = refusedSaveOf(rejection);
    let notice: EditorNotice = { kind: 'error', ...errorPhrase(rejection) };
    if (refused) notice = { kind: 'refused', save: refused, text: state.draft, overwrite };
    else if (kindOf(rejection) === 'conflict') notice = { kind: 'conflict' };
    update({ saving: false, notice });
  }
}

/**
 * "Save anyway" over the lines the notice lists. A draft changed since it was held is checked
 * again: the user agreed to the lines shown, not to whatever the draft holds now.
 */
export function saveKeepingRefusedLines(): Promise<void> {
  const { notice, draft } = editorStore.get();
  if (notice?.kind !== 'refused') return save();
  return save(notice.overwrite, notice.text === draft, notice.save);
}

export function saveIfDirty(): void {
  if (isDirty(editorStore.get())) void save();
}
