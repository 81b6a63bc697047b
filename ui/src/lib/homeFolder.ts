// The user's home folder as the core knows it, asked once at start, so that the page names a file
// under it the way the user writes it: "~/.ssh/config", not the absolute path.
import { fsApi } from './api';
import { hasCore } from './host';

let home: string | null = null;
let asked = false;

export function loadHomeFolder(): void {
  if (asked || !hasCore()) return;
  asked = true;
  // Without it files are named by their absolute paths, which is still right.
  fsApi.home().then(setHomeFolder, () => {});
}

export function setHomeFolder(path: string | null): void {
  // A root home would make every path "~/…" and say nothing.
  home = path === null || path === '' || path === '/' ? null : path.replace(/\/+$/, '');
}

// `path` under the home folder as "~/…" (the folder itself as "~"); any other path as it is.
export function shownPath(path: string): string {
  if (home === null) return path;
  if (path === home) return '~';
  return path.startsWith(`${home}/`) ? `~${path.slice(home.length)}` : path;
}
