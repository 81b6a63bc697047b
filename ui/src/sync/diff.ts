// Line comparison for the conflict dialog: the two versions of a file split into lines, the
// shortest edit between them, side-by-side rows with their statistics, the merge draft with
// conflict markers and the test for markers still left in a merged text.
import { translate } from '../i18n/lookup';

// Above this many line pairs the table is not built and every line shows as changed: the table
// holds one 32-bit cell per pair.
export const DIFF_PAIR_LIMIT = 4_000_000;

export function splitLines(text: string): string[] {
  if (text === '') return [];
  const lines = text.replace(/\r\n?/g, '\n').split('\n');
  if (lines[lines.length - 1] === '') lines.pop();
  return lines;
}

export type DiffStep =
  { kind: 'same'; text: string } | { kind: 'removed'; text: string } | { kind: 'added'; text: string };

export function diffLines(local: readonly string[], remote: readonly string[]): DiffStep[] {
  const n = local.length;
  const m = remote.length;
  const steps: DiffStep[] = [];
  if (n * m > DIFF_PAIR_LIMIT) {
    for (const text of local) steps.push({ kind: 'removed', text });
    for (const text of remote) steps.push({ kind: 'added', text });
    return steps;
  }
  // The length of the longest common run of the rest of both texts, from (i, j) to the ends.
  const width = m + 1;
  const table = new Uint32Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      table[i * width + j] =
        local[i] === remote[j]
          ? table[(i + 1) * width + j + 1] + 1
          : Math.max(table[(i + 1) * width + j], table[i * width + j + 1]);
    }
  }
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (local[i] === remote[j]) {
      steps.push({ kind: 'same', text: local[i] });
      i++;
      j++;
    } else if (table[(i + 1) * width + j] >= table[i * width + j + 1]) {
      steps.push({ kind: 'removed', text: local[i++] });
    } else {
      steps.push({ kind: 'added', text: remote[j++] });
    }
  }
  for (; i < n; i++) steps.push({ kind: 'removed', text: local[i] });
  for (; j < m; j++) steps.push({ kind: 'added', text: remote[j] });
  return steps;
}

export interface DiffCell {
  line: number;
  text: string;
}

export interface DiffRow {
  kind: 'same' | 'changed' | 'removed' | 'added';
  left: DiffCell | null;
  right: DiffCell | null;
}

export interface DiffTable {
  rows: DiffRow[];
  // Differing rows with a cell on this computer's side and on the vault's side.
  local: number;
  remote: number;
}

export function pairDiffRows(steps: readonly DiffStep[]): DiffTable {
  const rows: DiffRow[] = [];
  let leftLine = 0;
  let rightLine = 0;
  let local = 0;
  let remote = 0;
  let removed: string[] = [];
  let added: string[] = [];
  const flush = () => {
    for (let k = 0; k < Math.max(removed.length, added.length); k++) {
      const left = k < removed.length ? { line: ++leftLine, text: removed[k] } : null;
      const right = k < added.length ? { line: ++rightLine, text: added[k] } : null;
      if (left) local++;
      if (right) remote++;
      rows.push({ kind: left && right ? 'changed' : left ? 'removed' : 'added', left, right });
    }
    removed = [];
    added = [];
  };
  for (const step of steps) {
    if (step.kind === 'removed') removed.push(step.text);
    else if (step.kind === 'added') added.push(step.text);
    else {
      flush();
      rows.push({
        kind: 'same',
        left: { line: ++leftLine, text: step.text },
        right: { line: ++rightLine, text: step.text },
      });
    }
  }
  flush();
  return { rows, local, remote };
}

const MARK_LOCAL = '<<<<<<< ';
const MARK_REMOTE = '>>>>>>> ';
const MARK_MIDDLE = '=======';

// Equal versions give the local text as it is; otherwise every differing run becomes a marked
// block, in LF line ends.
export function mergeDraft(local: string, remote: string): string {
  if (local === remote) return local;
  const out: string[] = [];
  let ours: string[] = [];
  let theirs: string[] = [];
  const flush = () => {
    if (ours.length === 0 && theirs.length === 0) return;
    out.push(
      MARK_LOCAL + translate('sync.marker.local'),
      ...ours,
      MARK_MIDDLE,
      ...theirs,
      MARK_REMOTE + translate('sync.marker.remote'),
    );
    ours = [];
    theirs = [];
  };
  for (const step of diffLines(splitLines(local), splitLines(remote))) {
    if (step.kind === 'removed') ours.push(step.text);
    else if (step.kind === 'added') theirs.push(step.text);
    else {
      flush();
      out.push(step.text);
    }
  }
  flush();
  return `${out.join('\n')}\n`;
}

export function hasConflictMarkers(text: string): boolean {
  return splitLines(text).some(
    (line) => line.startsWith(MARK_LOCAL) || line.startsWith(MARK_REMOTE) || line === MARK_MIDDLE,
  );
}
