// The Windows Terminal state as the core last answered it, the last load's failure and the open
// profile editor request. The page, the profile editor and the hosts page's menu all read it; only
// loads, saves and deletes change the state.
import { wtApi } from '../lib/api';
import { errorPhrase, type ErrorPhrase } from '../lib/errors';
import { createStore, useStore } from '../lib/store';
import type { ProfileInput, WtProfile, WtState } from '../lib/types';

// Editing an existing profile, or a new one that may start with a host.
export interface WtEditorRequest {
  profile: WtProfile | null;
  host: string | null;
}

export interface WtStoreState {
  data: WtState | null;
  error: ErrorPhrase | null;
  editor: WtEditorRequest | null;
}

export const initialWtStore = (): WtStoreState => ({ data: null, error: null, editor: null });

export const wtStore = createStore<WtStoreState>(initialWtStore());

function update(change: Partial<WtStoreState>): void {
  wtStore.set((state) => ({ ...state, ...change }));
}

export function useWtStore<S>(select: (state: WtStoreState) => S): S {
  return useStore(wtStore, select);
}

// Callers do not wait for it: the answer or the failure lands in the store. The promise is there
// for those that want to know when it did.
export function loadWtState(): Promise<void> {
  return wtApi.state().then(
    (data) => update({ data, error: null }),
    (rejection: unknown) => update({ error: errorPhrase(rejection) }),
  );
}

export async function saveWtProfile(input: ProfileInput): Promise<WtState> {
  const data = await wtApi.save(input);
  update({ data, error: null });
  return data;
}

export async function deleteWtProfile(id: string): Promise<void> {
  const data = await wtApi.remove(id);
  update({ data, error: null });
}

export async function openWtProfile(id: string): Promise<void> {
  await wtApi.open(id);
}

export function openWtEditor(request: WtEditorRequest): void {
  update({ editor: request });
}

export function closeWtEditor(): void {
  update({ editor: null });
}

export function wtProfileForHost(state: WtState | null, alias: string): WtProfile | undefined {
  return state?.profiles.find((profile) => profile.kind === 'ssh' && profile.host === alias);
}
