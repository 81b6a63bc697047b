// A text that its place may cut at its end. Its whole text is its tooltip, and while the text is
// cut the element also takes the keyboard's focus, which shows that tooltip: without a pointer
// there is no other way to read the rest. One observer watches every such element, as a list
// holds hundreds of them.
import { useLayoutEffect, useRef, useState, type ComponentProps, type ReactNode } from 'react';

import { Tip } from './Tip';

const checks = new Map<Element, () => void>();
let observer: ResizeObserver | null = null;

function watchSize(element: Element, check: () => void): () => void {
  if (typeof ResizeObserver === 'undefined') return () => {};
  observer ??= new ResizeObserver((entries) => {
    for (const entry of entries) checks.get(entry.target)?.();
  });
  checks.set(element, check);
  observer.observe(element);
  return () => {
    checks.delete(element);
    observer?.unobserve(element);
  };
}

export function CutText({
  tip,
  children,
  ...props
}: { tip: ReactNode; children: ReactNode } & Omit<ComponentProps<'span'>, 'children' | 'tabIndex'>) {
  const ref = useRef<HTMLSpanElement>(null);
  const [cut, setCut] = useState(false);
  // The text changes without the element's size changing (a state that moves on), so each render
  // looks again; a new width reaches the observer.
  useLayoutEffect(() => {
    const element = ref.current;
    if (element !== null) setCut(element.scrollWidth > element.clientWidth);
  });
  useLayoutEffect(() => {
    const element = ref.current;
    if (element === null) return;
    return watchSize(element, () => setCut(element.scrollWidth > element.clientWidth));
  }, []);
  return (
    <Tip text={tip}>
      <span ref={ref} {...props} tabIndex={cut ? 0 : undefined}>
        {children}
      </span>
    </Tip>
  );
}
