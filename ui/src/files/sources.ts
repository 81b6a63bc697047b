// What a pane can do with its source: this computer's file commands or a host's SFTP commands.
// An operation a source lacks is absent.
import { fsApi, sshApi } from '../lib/api';
import { platform } from '../lib/platform';
import type { DirListing, Volume, WatchEvent } from '../lib/types';
import { sourceId, type NameOs, type PaneSource } from './model';

export interface SourceOps {
  id: string;
  kind: 'local' | 'remote';
  nameOs: NameOs;
  home(): Promise<string>;
  list(path: string): Promise<DirListing>;
  createDir(parent: string, name: string): Promise<string>;
  rename(path: string, newName: string): Promise<string>;
  deletePermanently(paths: string[]): Promise<unknown>;
  trash?(paths: string[]): Promise<unknown>;
  open?(path: string): Promise<unknown>;
  reveal?(path: string): Promise<unknown>;
  // Answers the function that stops the watch; only "changed" events call back.
  watch?(path: string, onChange: () => void): Promise<() => void>;
  volumes?(): Promise<Volume[]>;
  chmod?(path: string, mode: number): Promise<unknown>;
}

export function sourceOps(source: PaneSource): SourceOps {
  if (source.kind === 'local') {
    return {
      id: sourceId(source),
      kind: 'local',
      nameOs: platform,
      home: fsApi.home,
      list: fsApi.list,
      createDir: fsApi.createDir,
      rename: fsApi.rename,
      deletePermanently: fsApi.deletePermanently,
      trash: fsApi.trash,
      open: fsApi.open,
      reveal: fsApi.reveal,
      watch: (path, onChange) =>
        fsApi.watch(path, (event: WatchEvent) => {
          if (event.type === 'changed') onChange();
        }),
      volumes: fsApi.volumes,
    };
  }
  const session = source.sessionId;
  return {
    id: sourceId(source),
    kind: 'remote',
    nameOs: 'linux',
    home: () => sshApi.sftpHome(session),
    list: (path) => sshApi.sftpList(session, path),
    createDir: (parent, name) => sshApi.sftpCreateDir(session, parent, name),
    rename: (path, newName) => sshApi.sftpRename(session, path, newName),
    deletePermanently: (paths) => sshApi.sftpDelete(session, paths),
    chmod: (path, mode) => sshApi.sftpChmod(session, path, mode),
  };
}
