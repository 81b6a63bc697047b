// Tooltips. Each Tip only marks its element; one layer in the shell shows the tooltip of the
// element under the pointer (after the shell's delay, at once when another has just closed) or
// with the keyboard's focus, above it or below it where there is no room above. A page of cards
// carries dozens of tooltips, and a tooltip component of its own per element kept its state,
// positioning and portal in the page at all times.
import {
  cloneElement,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type FocusEvent,
  type PointerEvent,
  type ReactElement,
  type ReactNode,
} from 'react';
import { createPortal } from 'react-dom';

import { createStore, useStore } from '../lib/store';

const OPEN_DELAY_MS = 400;
// Once a tooltip has closed, moving onto the next element shows its tooltip at once for a while.
const SKIP_DELAY_MS = 300;
const SIDE_OFFSET = 6;
const COLLISION_PADDING = 8;
const TIP_ID = 'pel-tip';

interface Shown {
  owner: string;
  anchor: HTMLElement;
  text: ReactNode;
}

const shown = createStore<Shown | null>(null);
let pending: { owner: string; timer: ReturnType<typeof setTimeout> } | null = null;
let lastClosed = -Infinity;
// An element clicked or pressed keeps its tooltip closed until the pointer leaves it.
const pressed = new Set<string>();

function cancelPending(owner?: string): void {
  if (pending === null || (owner !== undefined && pending.owner !== owner)) return;
  clearTimeout(pending.timer);
  pending = null;
}

function show(next: Shown, delayed: boolean): void {
  cancelPending();
  const current = shown.get();
  if (current?.owner === next.owner) return;
  if (!delayed || current !== null || Date.now() - lastClosed < SKIP_DELAY_MS) {
    shown.set(next);
    return;
  }
  pending = {
    owner: next.owner,
    timer: setTimeout(() => {
      pending = null;
      if (next.anchor.isConnected) shown.set(next);
    }, OPEN_DELAY_MS),
  };
}

function hide(owner?: string): void {
  cancelPending(owner);
  const current = shown.get();
  if (current === null || (owner !== undefined && current.owner !== owner)) return;
  shown.set(null);
  lastClosed = Date.now();
}

type Handler<E> = ((event: E) => void) | undefined;

function both<E>(theirs: Handler<E>, ours: (event: E) => void): (event: E) => void {
  return (event) => {
    theirs?.(event);
    ours(event);
  };
}

export function Tip({ text, children }: { text: ReactNode; children: ReactElement }) {
  const owner = useId();
  // The text shown follows the element's (a copy button's "Copied", say).
  useEffect(() => {
    const current = shown.get();
    if (current?.owner === owner && current.text !== text) shown.set({ ...current, text });
  }, [owner, text]);
  useEffect(
    () => () => {
      pressed.delete(owner);
      hide(owner);
    },
    [owner],
  );
  const props = children.props as Record<string, unknown>;
  const handler = <E,>(name: string) => props[name] as Handler<E>;
  return cloneElement(children, {
    onPointerMove: both(handler<PointerEvent<HTMLElement>>('onPointerMove'), (event) => {
      if (event.pointerType === 'touch' || pressed.has(owner)) return;
      if (pending?.owner === owner || shown.get()?.owner === owner) return;
      show({ owner, anchor: event.currentTarget, text }, true);
    }),
    onPointerLeave: both(handler<PointerEvent<HTMLElement>>('onPointerLeave'), () => {
      pressed.delete(owner);
      hide(owner);
    }),
    onPointerDown: both(handler<PointerEvent<HTMLElement>>('onPointerDown'), () => {
      pressed.add(owner);
      hide(owner);
    }),
    onClick: both(handler<PointerEvent<HTMLElement>>('onClick'), () => hide(owner)),
    onFocus: both(handler<FocusEvent<HTMLElement>>('onFocus'), (event) => {
      if (pressed.has(owner)) return;
      show({ owner, anchor: event.currentTarget, text }, false);
    }),
    onBlur: both(handler<FocusEvent<HTMLElement>>('onBlur'), () => hide(owner)),
  } as Partial<unknown>);
}

// Where the tooltip stands: centred on its element, above it unless it would leave the window,
// and kept inside the window's edges.
export function placeTip(
  anchor: { left: number; top: number; width: number; bottom: number },
  tip: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number; side: 'top' | 'bottom' } {
  const above = anchor.top - SIDE_OFFSET - tip.height;
  const side = above >= COLLISION_PADDING || anchor.bottom + SIDE_OFFSET + tip.height > view.height ? 'top' : 'bottom';
  const top = side === 'top' ? Math.max(COLLISION_PADDING, above) : anchor.bottom + SIDE_OFFSET;
  const centred = anchor.left + anchor.width / 2 - tip.width / 2;
  const left = Math.min(Math.max(COLLISION_PADDING, centred), view.width - COLLISION_PADDING - tip.width);
  return { left: Math.max(COLLISION_PADDING, left), top, side };
}

// The one tooltip of the page, drawn over everything while an element's tooltip is shown.
export function TipLayer() {
  const current = useStore(shown, (state) => state);
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<ReturnType<typeof placeTip> | null>(null);

  useLayoutEffect(() => {
    if (current === null || ref.current === null) {
      setPlace(null);
      return;
    }
    const box = ref.current.getBoundingClientRect();
    setPlace(
      placeTip(
        current.anchor.getBoundingClientRect(),
        { width: box.width, height: box.height },
        { width: window.innerWidth, height: window.innerHeight },
      ),
    );
  }, [current]);

  // The element names its tooltip while it shows; Escape and scrolling what holds it close it.
  useEffect(() => {
    if (current === null) return;
    const { anchor } = current;
    const described = anchor.getAttribute('aria-describedby');
    anchor.setAttribute('aria-describedby', described ? `${described} ${TIP_ID}` : TIP_ID);
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') hide();
    };
    const onScroll = (event: Event) => {
      if (event.target instanceof Node && event.target.contains(anchor)) hide();
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('scroll', onScroll, true);
    return () => {
      if (described === null) anchor.removeAttribute('aria-describedby');
      else anchor.setAttribute('aria-describedby', described);
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('scroll', onScroll, true);
    };
  }, [current]);

  if (current === null) return null;
  return createPortal(
    <div
      ref={ref}
      id={TIP_ID}
      role="tooltip"
      className="tip"
      data-side={place?.side}
      style={{ left: place?.left ?? 0, top: place?.top ?? 0, visibility: place ? undefined : 'hidden' }}
    >
      {current.text}
    </div>,
    document.body,
  );
}
