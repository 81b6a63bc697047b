// The `~/.ssh/config` editor's state: the file as last read, the draft both modes edit, the save
// and its notices. The editor is made once and lives while other pages show, so this is one store.
import { connectionsStore, showConnectionsPage } from '../connections/pages';
import { sshApi } from '../lib/api';
import { errorPhrase, kindOf, type ErrorPhrase } from '../lib/errors';
import { readJsonPref, writeJsonPref } from '../lib/prefs';
import { navigationStore } from '../lib/navigation';
import { createStore, useStore } from '../lib/store';
import type { SshConfigFile, SshConfigWriteResult } from '../lib/types';
import { loadHosts } from '../hosts/store';
import { addHostBlock, freeAlias, parseSshConfig } from './textModel';

export type ConfigMode = 'form' | 'text';
export const MODE_STORAGE_KEY = 'connections.configMode';

export type EditorNotice =
  | { kind: 'info'; alias: string }
  | { kind: 'saved'; result: SshConfigWriteResult }
  | { kind: 'conflict' }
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
  } catch (rejection) {
    // The reason of this read, never one left from an earlier read.
    update({ file: null, draft: '', readError: errorPhrase(rejection), reading: false });
  }
}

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

export async function save(overwrite = false): Promise<void> {
  const state = editorStore.get();
  if (state.file === null || state.saving) return;
  update({ saving: true });
  try {
    const result = await sshApi.configWrite(state.draft, state.file.text, overwrite);
    update({ file: result.file, draft: result.file.text, saving: false, notice: { kind: 'saved', result } });
    void loadHosts();
  } catch (rejection) {
    update({
      saving: false,
      notice: kindOf(rejection) === 'conflict' ? { kind: 'conflict' } : { kind: 'error', ...errorPhrase(rejection) },
    });
  }
}

export function saveIfDirty(): void {
  if (isDirty(editorStore.get())) void save();
}
