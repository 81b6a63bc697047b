// A long list of same-height rows inside a scroller (a menu, a popover's list), of which only the
// rows on screen and a few beyond are in the page: a menu of thousands of hosts drew every one
// and froze the window for seconds. A blank of the right height stands for the rows left out,
// so the scroll bar and the keys' scrolling behave as over the whole list. The rows may follow
// other items in the same scroller: where they start is measured, as the hosts page does.
import { defaultRangeExtractor, useVirtualizer } from '@tanstack/react-virtual';
import { useEffect, useLayoutEffect, useRef, useState, type FocusEvent, type ReactNode } from 'react';

export interface VirtualRowsHandle {
  // Scrolls the row into view (nearest edge) and keeps it drawn.
  reveal: (index: number) => void;
}

export function VirtualRows({
  count,
  rowHeight,
  scroller,
  render,
  pinned = -1,
  handle,
}: {
  count: number;
  // The rows' height in pixels. Each drawn row is placed after a blank of its index times this
  // height, so a row a little taller or shorter than said shifts nothing down the list.
  rowHeight: number;
  // The scrolling element: the closest ancestor of the rows that this selector matches.
  scroller: string;
  // Draws row `index`; the element it returns carries `data-index={index}`, by which the row
  // holding the focus is known.
  render: (index: number) => ReactNode;
  // A row kept drawn wherever the list is scrolled (the highlighted one).
  pinned?: number;
  handle?: { current: VirtualRowsHandle | null };
}) {
  const frame = useRef<HTMLDivElement>(null);
  const [margin, setMargin] = useState(0);
  // The row holding the focus stays drawn: a menu's keys move the focus from row to row, and
  // a focused row scrolled away and taken out of the page would lose the focus.
  const [focused, setFocused] = useState(-1);
  const scrollElement = () => frame.current?.parentElement?.closest<HTMLElement>(scroller) ?? null;
  const keep = [pinned, focused].filter((row) => row >= 0 && row < count);
  const virtualizer = useVirtualizer({
    count,
    getScrollElement: scrollElement,
    estimateSize: () => rowHeight,
    overscan: 6,
    scrollMargin: margin,
    rangeExtractor: (range) => {
      const rows = new Set(defaultRangeExtractor(range));
      for (const row of keep) rows.add(row);
      return [...rows].sort((a, b) => a - b);
    },
  });
  useEffect(() => {
    if (!handle) return;
    handle.current = { reveal: (index) => virtualizer.scrollToIndex(index, { align: 'auto' }) };
    return () => {
      handle.current = null;
    };
  }, [handle, virtualizer]);

  useLayoutEffect(() => {
    const element = scrollElement();
    if (!element || !frame.current) return;
    const offset = Math.round(
      frame.current.getBoundingClientRect().top - element.getBoundingClientRect().top + element.scrollTop,
    );
    if (offset !== margin) setMargin(offset);
  });

  const drawn: ReactNode[] = [];
  let end = 0;
  const blank = (height: number, key: string) => (
    <div key={key} className="virtual-blank" style={{ height }} aria-hidden="true" />
  );
  for (const row of virtualizer.getVirtualItems()) {
    const top = row.start - margin;
    if (top > end) drawn.push(blank(top - end, `blank-${row.index}`));
    end = row.end - margin;
    drawn.push(render(row.index));
  }
  const total = virtualizer.getTotalSize();
  if (total > end) drawn.push(blank(total - end, 'blank-end'));

  const onFocus = (event: FocusEvent<HTMLDivElement>) => {
    const index = (event.target as HTMLElement).closest<HTMLElement>('[data-index]')?.dataset.index;
    setFocused(index === undefined ? -1 : Number(index));
  };
  const onBlur = (event: FocusEvent<HTMLDivElement>) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocused(-1);
  };
  return (
    <div ref={frame} className="virtual-rows" role="none" onFocus={onFocus} onBlur={onBlur}>
      {drawn}
    </div>
  );
}
