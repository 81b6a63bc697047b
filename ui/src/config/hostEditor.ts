// The host editor drawer's state: one host's block of `~/.ssh/config` and its metadata, saved
// together, the file first.
import type { HostEditorRequest } from '../connections/pages';
import { translate } from '../i18n/lookup';
import { sshApi } from '../lib/api';
import { errorPhrase, kindOf, type ErrorPhrase, type Phrase } from '../lib/errors';
import { EMPTY_META, guessOs, hostMetaOf, sameMeta, tagsProblem, tagsProblemPhrase } from '../hosts/helpers';
import { hostsMetaStore, removeHostMeta, renameHostMeta, setHostMeta } from '../hosts/meta';
import { pushNotice } from '../lib/notices';
import { createStore, useStore } from '../lib/store';
import type { HostMeta, SshConfigFile } from '../lib/types';
import { bumpConfigVersion, configWasRead, loadHosts, onConfigRead, type ConfigReadListener } from '../hosts/store';
import { refusedSaveOf, writeConfigAsAgreed, type RefusedSave } from './RefusedLines';
import { addHostBlock, concreteNames, freeAlias, parseSshConfig, type ConfigBlock } from './textModel';

// An error from the core keeps the core's message as its detail; a save refused here before any
// write says why in the interface's own words, the hint too.
export type DrawerNotice =
  | ({ kind: 'error' } & ErrorPhrase)
  | { kind: 'refused'; phrase: Phrase; hint: Phrase | null }
  | { kind: 'conflict' }
  // The core held the file over lines ssh refuses: the draft it held and the save's flag, for
  // "Save anyway".
  | { kind: 'refusedLines'; save: RefusedSave; text: string; overwrite: boolean };

export interface DrawerState {
  request: HostEditorRequest | null;
  // Counts the requests, so that each one makes fresh form content.
  serial: number;
  file: SshConfigFile | null;
  readError: ErrorPhrase | null;
  baseline: string;
  draft: string;
  blockIndex: number | null;
  outside: boolean;
  removedDraft: string | null;
  initialMeta: HostMeta;
  meta: HostMeta;
  focusPatterns: boolean;
  saving: boolean;
  notice: DrawerNotice | null;
}

const closed: DrawerState = {
  request: null,
  serial: 0,
  file: null,
  readError: null,
  baseline: '',
  draft: '',
  blockIndex: null,
  outside: false,
  removedDraft: null,
  initialMeta: EMPTY_META,
  meta: EMPTY_META,
  focusPatterns: false,
  saving: false,
  notice: null,
};

export const drawerStore = createStore<DrawerState>(closed);

export function useDrawer<S>(select: (state: DrawerState) => S): S {
  return useStore(drawerStore, select);
}

const update = (patch: Partial<DrawerState>) => drawerStore.set((s) => ({ ...s, ...patch }));

// ---- Derived ----------------------------------------------------------------------------------

export function editedBlock(state: DrawerState): ConfigBlock | null {
  if (state.blockIndex === null || state.removedDraft !== null) return null;
  return parseSshConfig(state.draft).blocks[state.blockIndex] ?? null;
}

export function targetAlias(state: DrawerState): string | null {
  const block = editedBlock(state);
  const names = block ? concreteNames(block) : [];
  const alias = state.request?.mode === 'edit' ? state.request.alias : null;
  if (alias !== null && names.includes(alias)) return alias;
  return names[0] ?? null;
}

export function configDirty(state: DrawerState): boolean {
  if (state.file === null || state.draft === state.file.text) return false;
  return state.request?.mode === 'edit' || state.draft !== state.baseline || state.removedDraft !== null;
}

export const metaDirty = (state: DrawerState) => !sameMeta(state.meta, state.initialMeta);
export const isDrawerDirty = (state: DrawerState) => configDirty(state) || metaDirty(state);

export function drawerGuess(state: DrawerState): string | null {
  const block = editedBlock(state);
  const alias = targetAlias(state);
  if (block && alias !== null) {
    const hostName = block.directives.find((d) => d.key === 'hostname' && d.args.length > 0)?.args.join(' ');
    return guessOs(alias, hostName ?? alias);
  }
  if (state.request?.mode === 'edit') return guessOs(state.request.alias, '');
  return null;
}

// ---- Operations -------------------------------------------------------------------------------

/** A new request: fresh content, then the read. */
export function openDrawer(request: HostEditorRequest): Promise<void> {
  const initialMeta = request.mode === 'edit' ? hostMetaOf(hostsMetaStore.get().doc, request.alias) : EMPTY_META;
  const serial = drawerStore.get().serial + 1;
  drawerStore.set({
    ...closed,
    request,
    serial,
    initialMeta,
    meta: initialMeta,
    focusPatterns: request.mode === 'new',
  });
  return readDrawerFile();
}

/** Reads the file; the draft starts anew from it while the metadata being edited stays. */
export async function readDrawerFile(): Promise<void> {
  const request = drawerStore.get().request;
  if (!request) return;
  try {
    const file = await sshApi.configRead();
    if (drawerStore.get().request !== request) return;
    const fresh = { file, readError: null, notice: null, removedDraft: null };
    if (request.mode === 'new') {
      const added = addHostBlock(file.text, [freeAlias(parseSshConfig(file.text), 'new-host')]);
      update({ ...fresh, baseline: added.text, draft: added.text, blockIndex: added.index, outside: false });
    } else {
      const index = parseSshConfig(file.text).blocks.findIndex(
        (b) => b.kind === 'host' && b.patterns.includes(request.alias),
      );
      update({
        ...fresh,
        baseline: file.text,
        draft: file.text,
        blockIndex: index < 0 ? null : index,
        outside: index < 0,
      });
    }
    configWasRead(true, drawerHearsRead);
  } catch (rejection) {
    if (drawerStore.get().request !== request) return;
    const readError = errorPhrase(rejection);
    update({ readError });
    configWasRead(false, drawerHearsRead, readError);
  }
}

// Another view read the file where this drawer could not: the drawer reads it again. A drawer
// that holds a draft keeps it.
const drawerHearsRead: ConfigReadListener = (read) => {
  const state = drawerStore.get();
  if (read && state.request !== null && state.readError !== null) void readDrawerFile();
};
onConfigRead(drawerHearsRead);

export function changeDraft(text: string): void {
  const state = drawerStore.get();
  const removing =
    state.blockIndex !== null &&
    state.removedDraft === null &&
    parseSshConfig(text).blocks.length < parseSshConfig(state.draft).blocks.length;
  update({ draft: text, ...(removing ? { removedDraft: state.draft } : {}) });
}

export function restoreBlock(): void {
  const { removedDraft } = drawerStore.get();
  if (removedDraft !== null) update({ draft: removedDraft, removedDraft: null });
}

export function changeMeta(change: Partial<HostMeta>): void {
  update({ meta: { ...drawerStore.get().meta, ...change } });
}

export function patternsTookFocus(): void {
  update({ focusPatterns: false });
}

/**
 * Saves the file, then the metadata. Answers true when the drawer is done and closes. A failed
 * metadata write keeps the written file, so saving again retries only what is still dirty. A
 * draft with lines ssh refuses is written only with `keepRefusedLines`, the user's word over the
 * list the drawer showed for that very draft.
 */
export async function saveDrawer(
  overwrite = false,
  keepRefusedLines = false,
  agreed: RefusedSave | null = null,
): Promise<boolean> {
  const state = drawerStore.get();
  const request = state.request;
  if (!request || state.file === null || state.saving) return false;
  const removed = state.removedDraft !== null;
  if (request.mode === 'new' && removed) return true;
  const alias = targetAlias(state);
  if (!removed && !state.outside && alias === null) {
    update({
      notice: {
        kind: 'refused',
        phrase: { key: 'hosts.drawer.nameRequired' },
        hint: { key: 'hosts.drawer.nameRequiredDetail' },
      },
    });
    return false;
  }
  // Refused here as the core would refuse it, before the file is written.
  const tagsIssue = removed ? null : tagsProblem(state.meta.tags);
  if (tagsIssue) {
    update({ notice: { kind: 'refused', phrase: tagsProblemPhrase(tagsIssue), hint: null } });
    return false;
  }
  update({ saving: true, notice: null });
  let wrote = false;
  try {
    if (!state.outside && (configDirty(state) || request.mode === 'new')) {
      const result = await writeConfigAsAgreed(state.draft, state.file.text, overwrite, keepRefusedLines, agreed);
      update({ file: result.file });
      wrote = true;
    }
    const requested = request.mode === 'edit' ? request.alias : null;
    if (removed) {
      if (requested !== null) await removeHostMeta(requested);
    } else if (state.outside) {
      if (requested !== null && metaDirty(state)) await setHostMeta(requested, state.meta);
    } else if (alias !== null) {
      if (requested !== null && alias !== requested) await renameHostMeta(requested, alias, state.meta);
      else if (metaDirty(state) || request.mode === 'new') await setHostMeta(alias, state.meta);
    }
  } catch (rejection) {
    const refused = refusedSaveOf(rejection);
    let notice: DrawerNotice = { kind: 'error', ...errorPhrase(rejection) };
    if (refused) notice = { kind: 'refusedLines', save: refused, text: state.draft, overwrite };
    else if (kindOf(rejection) === 'conflict') notice = { kind: 'conflict' };
    update({ saving: false, notice });
    if (wrote) afterWrite();
    return false;
  }
  if (wrote) afterWrite();
  let text = translate('hosts.drawer.saved', { alias: alias ?? requestAlias(request) });
  if (removed) text = translate('hosts.drawer.removed', { alias: requestAlias(request) });
  else if (request.mode === 'new') text = translate('hosts.drawer.added', { alias: alias ?? '' });
  pushNotice({ tone: 'success', text });
  closeDrawer();
  return true;
}

/** "Save anyway" over the listed lines; a draft changed since then is checked again. */
export function saveDrawerKeepingRefusedLines(): Promise<boolean> {
  const { notice, draft } = drawerStore.get();
  if (notice?.kind !== 'refusedLines') return saveDrawer();
  return saveDrawer(notice.overwrite, notice.text === draft, notice.save);
}

export function dismissDrawerNotice(): void {
  update({ notice: null });
}

const requestAlias = (request: HostEditorRequest) => (request.mode === 'edit' ? request.alias : '');

function afterWrite(): void {
  void loadHosts();
  bumpConfigVersion();
}

export function closeDrawer(): void {
  drawerStore.set((s) => ({ ...closed, serial: s.serial }));
}
