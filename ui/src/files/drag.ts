// Dragging rows between and within panes, and files dropped from the operating system: one drag
// state for the whole view, targets found from the element under a point.
import { translate } from '../i18n/lookup';
import { createStore } from '../lib/store';
import { lastComponent } from './model';
import { paneAt } from './pane';
import type { PaneIndex } from './panes';
import { startTransfer } from './transfers';

export interface DropTarget {
  pane: PaneIndex;
  folder: string | null;
}

export type DragState =
  | {
      kind: 'rows';
      from: PaneIndex;
      paths: string[];
      label: string;
      x: number;
      y: number;
      move: boolean;
      target: DropTarget | null;
    }
  | { kind: 'external'; count: number; target: DropTarget | null }
  | null;

export const dragStore = createStore<DragState>(null);

// Rows carry their folder path in `data-folder-path`; panes carry their index in `data-pane`.
export function targetAt(x: number, y: number, excluded: readonly string[] = []): DropTarget | null {
  const element = document.elementFromPoint(x, y);
  const pane = element?.closest<HTMLElement>('[data-pane]');
  if (!element || !pane) return null;
  const index = Number(pane.dataset.pane) as PaneIndex;
  const folder = element.closest<HTMLElement>('[data-folder-path]')?.dataset.folderPath ?? null;
  return { pane: index, folder: folder !== null && !excluded.includes(folder) ? folder : null };
}

// Where the rows go when released over `target`, or null for no effect.
export function rowDropPlan(
  from: PaneIndex,
  target: DropTarget | null,
  shift: boolean,
): { destDir: string; mode: 'copy' | 'move' } | null {
  if (!target) return null;
  if (target.pane === from && target.folder === null) return null;
  const destDir = target.folder ?? paneAt(target.pane)?.path ?? null;
  if (destDir === null) return null;
  return { destDir, mode: shift || target.pane === from ? 'move' : 'copy' };
}

// The line under the dragged label.
export function dragHint(from: PaneIndex, target: DropTarget | null, shift: boolean): string {
  if (!target || (target.pane === from && target.folder === null)) return translate('files.section.notHere');
  const name = target.folder !== null ? lastComponent(target.folder) : (paneAt(target.pane)?.name ?? '');
  const where = translate('files.section.intoFolder', { name });
  return translate(shift || target.pane === from ? 'files.section.moveWhere' : 'files.section.copyWhere', { where });
}

export const DRAG_THRESHOLD_PX = 5;

// Starts watching the pointer after a press on a row; the drag begins past the threshold.
export function prepareRowDrag(from: PaneIndex, paths: string[], startX: number, startY: number): void {
  let shift = false;
  let lastX = startX;
  let lastY = startY;
  const update = () => {
    const state = dragStore.get();
    if (state?.kind !== 'rows') return;
    dragStore.set({ ...state, x: lastX, y: lastY, move: shift, target: targetAt(lastX, lastY, paths) });
  };
  const onMove = (event: PointerEvent) => {
    lastX = event.clientX;
    lastY = event.clientY;
    shift = event.shiftKey;
    if (dragStore.get() === null) {
      if (Math.hypot(lastX - startX, lastY - startY) < DRAG_THRESHOLD_PX) return;
      if (paths.length === 0) return finish();
      dragStore.set({
        kind: 'rows',
        from,
        paths,
        label: translate('files.items', { count: paths.length }),
        x: lastX,
        y: lastY,
        move: shift,
        target: null,
      });
    }
    update();
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key === 'Escape' && dragStore.get() !== null) {
      event.preventDefault();
      dragStore.set(null);
      return finish();
    }
    if (event.key === 'Shift') {
      shift = event.type === 'keydown';
      update();
    }
  };
  const onUp = (event: PointerEvent) => {
    const state = dragStore.get();
    finish();
    if (state?.kind !== 'rows') return;
    dragStore.set(null);
    const target = targetAt(event.clientX, event.clientY, paths);
    const plan = rowDropPlan(from, target, event.shiftKey);
    const origin = paneAt(from);
    const destination = target ? paneAt(target.pane) : undefined;
    if (!plan || !origin || !destination) return;
    void startTransfer({
      from: origin.source,
      to: destination.source,
      sources: paths,
      destDir: plan.destDir,
      mode: plan.mode,
    });
  };
  function finish() {
    window.removeEventListener('pointermove', onMove);
    window.removeEventListener('pointerup', onUp);
    window.removeEventListener('keydown', onKey, true);
    window.removeEventListener('keyup', onKey, true);
  }
  window.addEventListener('pointermove', onMove);
  window.addEventListener('pointerup', onUp);
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('keyup', onKey, true);
}

// The host's drag-and-drop notice: positions in physical pixels.
export interface HostDragDrop {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths?: string[];
  position?: { x: number; y: number };
}

export function createDropHandler(pixelRatio: () => number = () => window.devicePixelRatio || 1) {
  let count = 0;
  return (event: HostDragDrop) => {
    const ratio = pixelRatio();
    const point = event.position ? { x: event.position.x / ratio, y: event.position.y / ratio } : null;
    const target = point ? targetAt(point.x, point.y) : null;
    switch (event.type) {
      case 'enter':
        count = event.paths?.length ?? 0;
        dragStore.set({ kind: 'external', count, target });
        break;
      case 'over':
        dragStore.set({ kind: 'external', count, target });
        break;
      case 'leave':
        dragStore.set(null);
        break;
      case 'drop': {
        dragStore.set(null);
        const paths = event.paths ?? [];
        const pane = target ? paneAt(target.pane) : undefined;
        const destDir = target?.folder ?? pane?.path ?? null;
        if (!pane || destDir === null || paths.length === 0) return;
        void startTransfer({ from: { kind: 'local' }, to: pane.source, sources: paths, destDir, mode: 'copy' });
        break;
      }
    }
  };
}
