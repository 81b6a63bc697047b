// A long list of rows inside a scroller (a menu, a popover's list, a page, a pane), of which only
// the rows on screen and a few beyond are in the page: a menu of thousands of hosts drew every
// one and froze the window for seconds. Blanks of the right height stand for the rows left out,
// so the scroll bar and the keys' scrolling behave as over the whole list. The rows may follow
// other items in the same scroller (a heading, a menu's first items): where they start is
// measured. The rows stand in their parent's layout as its own children would (a table's grid
// included): the list adds no box of its own around them.
import { defaultRangeExtractor, useVirtualizer } from '@tanstack/react-virtual';
import {
  useLayoutEffect,
  useRef,
  useState,
  type FocusEvent,
  type Key,
  type KeyboardEvent,
  type ReactNode,
} from 'react';

export interface VirtualRowsHandle {
  // Scrolls the row into view at the nearest edge.
  reveal: (index: number) => void;
  // The row at the top of the scroller, once it is scrolled past the list's start; else null.
  firstInSight: () => number | null;
  // Home, End, Page Up and Page Down in a menu that holds the list: they reach the rows not drawn
  // as well (the menu itself knows only the items in the page, and ended on the last one drawn).
  // Given the key press before the menu's items see it; true when it was taken.
  menuKeys: (event: KeyboardEvent) => boolean;
}

// A menu's items that keys can reach.
const MENU_ITEMS = '[role^="menuitem"]:not([data-disabled])';

const PAGE_KEYS = new Set(['Home', 'End', 'PageUp', 'PageDown']);

export function VirtualRows({
  count,
  rowHeight,
  scroller,
  render,
  measured = false,
  rowKey,
  pinned = [],
  focusedRow = indexOfRow,
  disabled,
  overscan = 6,
  coveredTop = 0,
  startAt,
  handle,
}: {
  count: number;
  // The rows' height in pixels, or their usual height when they are `measured`. Each drawn row is
  // placed after a blank of its index times this height, so a row a little taller or shorter
  // than said shifts nothing down the list.
  rowHeight: number;
  // The scrolling element: the closest ancestor of the rows that this selector matches.
  scroller: string;
  // Draws row `index`; the element it returns carries `data-index={index}`, and takes `measure`
  // as its ref when the rows are measured.
  render: (index: number, measure: (element: HTMLElement | null) => void) => ReactNode;
  // The rows differ in height: each is measured once drawn.
  measured?: boolean;
  // What a row stands for, when the same index may stand for another thing after a change: a
  // measured height stays with its row.
  rowKey?: (index: number) => Key;
  // Rows kept drawn wherever the list is scrolled (the highlighted one, one whose menu is open).
  pinned?: readonly number[];
  // The row of an element that holds the focus: that row stays drawn, as a focused row scrolled
  // away and taken out of the page would lose the focus.
  focusedRow?: (element: HTMLElement) => number;
  // Rows the keys pass over.
  disabled?: (index: number) => boolean;
  overscan?: number;
  // The height of what covers the scroller's top (a sticky heading): rows scrolled to stop below it.
  coveredTop?: number;
  // The row scrolled to the top once the list knows where it starts; given once, when known.
  startAt?: number;
  handle?: { current: VirtualRowsHandle | null };
}) {
  const start = useRef<HTMLDivElement>(null);
  const [margin, setMargin] = useState(0);
  const [focused, setFocused] = useState<HTMLElement | null>(null);
  // The row the keys move the focus to, drawn until it has the focus.
  const [target, setTarget] = useState(-1);
  const started = useRef(false);
  const scrollElement = () => start.current?.parentElement?.closest<HTMLElement>(scroller) ?? null;
  const keep = [...pinned, focused?.isConnected ? focusedRow(focused) : -1, target].filter(
    (row) => row >= 0 && row < count,
  );
  const virtualizer = useVirtualizer({
    count,
    getScrollElement: scrollElement,
    estimateSize: () => rowHeight,
    getItemKey: rowKey,
    overscan,
    scrollMargin: margin,
    scrollPaddingStart: coveredTop,
    rangeExtractor: (range) => {
      const rows = new Set(defaultRangeExtractor(range));
      for (const row of keep) rows.add(row);
      return [...rows].sort((a, b) => a - b);
    },
  });

  // Where the rows start moves with what stands above them (notices, groups, a menu's items).
  // Once that is known, the row asked for goes to the top, and a row the keys went to takes the
  // focus once it is drawn.
  useLayoutEffect(() => {
    const element = scrollElement();
    if (!element || !start.current) return;
    const offset = Math.round(
      start.current.getBoundingClientRect().top - element.getBoundingClientRect().top + element.scrollTop,
    );
    if (offset !== margin) {
      setMargin(offset);
      return;
    }
    if (startAt !== undefined && !started.current) {
      started.current = true;
      if (startAt >= 0 && startAt < count) virtualizer.scrollToIndex(startAt, { align: 'start' });
    }
    if (target >= 0) {
      const row = rowElement(target);
      if (row) {
        row.focus({ preventScroll: true });
        setTarget(-1);
      }
    }
  });

  const rowElement = (index: number) =>
    start.current?.parentElement?.querySelector<HTMLElement>(`:scope > .virtual-rows > [data-index="${index}"]`) ??
    null;

  const moveFocus = (index: number) => {
    virtualizer.scrollToIndex(index, { align: 'auto' });
    const row = rowElement(index);
    if (row) row.focus({ preventScroll: true });
    else setTarget(index);
  };

  const menuKeys = (event: KeyboardEvent): boolean => {
    if (!PAGE_KEYS.has(event.key) || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return false;
    const menu = scrollElement();
    const frame = start.current?.parentElement?.querySelector(':scope > .virtual-rows');
    if (!menu || !frame) return false;
    // The menu's items in their order, the rows standing in for the list wherever it is.
    const items = [...menu.querySelectorAll<HTMLElement>(MENU_ITEMS)].filter((item) => !frame.contains(item));
    const before = items.filter((item) => frame.compareDocumentPosition(item) & Node.DOCUMENT_POSITION_PRECEDING);
    const after = items.filter((item) => !before.includes(item));
    const total = before.length + count + after.length;
    const enabled = (at: number) =>
      at < before.length || at >= before.length + count || !disabled?.(at - before.length);
    const active = document.activeElement as HTMLElement | null;
    let at = -1;
    const row = active && frame.contains(active) ? active.closest<HTMLElement>('[data-index]') : null;
    if (row) at = before.length + Number(row.dataset.index);
    else if (active && before.includes(active)) at = before.indexOf(active);
    else if (active && after.includes(active)) at = before.length + count + after.indexOf(active);
    const page = Math.max(1, Math.floor(menu.clientHeight / rowHeight));
    let goal: number;
    let step: 1 | -1;
    if (event.key === 'Home') [goal, step] = [0, 1];
    else if (event.key === 'End') [goal, step] = [total - 1, -1];
    else if (event.key === 'PageDown') [goal, step] = [Math.min(total - 1, at + page), 1];
    else [goal, step] = [Math.max(0, at - page), -1];
    // The nearest item the keys may reach, onwards in the key's direction, else back.
    let found = -1;
    for (let probe = goal; probe >= 0 && probe < total; probe += step) {
      if (enabled(probe)) {
        found = probe;
        break;
      }
    }
    for (let probe = goal; found < 0 && probe >= 0 && probe < total; probe -= step) {
      if (enabled(probe)) found = probe;
    }
    event.preventDefault();
    event.stopPropagation();
    if (found < 0) return true;
    if (found < before.length) before[found].focus();
    else if (found >= before.length + count) after[found - before.length - count].focus();
    else moveFocus(found - before.length);
    return true;
  };

  useLayoutEffect(() => {
    if (!handle) return;
    handle.current = {
      reveal: (index) => virtualizer.scrollToIndex(index, { align: 'auto' }),
      firstInSight: () => {
        const top = virtualizer.scrollOffset ?? 0;
        if (top <= margin) return null;
        return virtualizer.getVirtualItems().find((item) => item.end > top)?.index ?? null;
      },
      menuKeys,
    };
    return () => {
      handle.current = null;
    };
  });

  const measure = measured ? virtualizer.measureElement : () => {};
  const drawn: ReactNode[] = [];
  let end = 0;
  const blank = (height: number, key: string) => (
    <div key={key} className="virtual-blank" style={{ height }} aria-hidden="true" />
  );
  for (const row of virtualizer.getVirtualItems()) {
    const top = row.start - margin;
    if (top > end) drawn.push(blank(top - end, `blank-${row.index}`));
    end = row.end - margin;
    drawn.push(render(row.index, measure));
  }
  const total = virtualizer.getTotalSize();
  if (total > end) drawn.push(blank(total - end, 'blank-end'));

  const onFocus = (event: FocusEvent<HTMLDivElement>) => setFocused(event.target as HTMLElement);
  const onBlur = (event: FocusEvent<HTMLDivElement>) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocused(null);
  };
  return (
    <>
      <div ref={start} className="virtual-start" aria-hidden="true" />
      <div className="virtual-rows" role="none" onFocus={onFocus} onBlur={onBlur}>
        {drawn}
      </div>
    </>
  );
}

function indexOfRow(element: HTMLElement): number {
  const index = element.closest<HTMLElement>('[data-index]')?.dataset.index;
  return index === undefined ? -1 : Number(index);
}
