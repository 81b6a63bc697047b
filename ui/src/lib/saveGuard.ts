// A form never saves while one of its fields shows a problem. A field that shows one marks its
// control aria-invalid; Save (or its key) then takes the user to that field instead of writing
// what the form last held, which for a field that keeps the last good value is not what it shows.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';

// The first control inside `scope`, in page order, that is marked as showing a problem.
export function shownProblem(scope: ParentNode | null | undefined): HTMLElement | null {
  return scope?.querySelector<HTMLElement>('[aria-invalid="true"]') ?? null;
}

// Moves the focus to the first field of `scope` that shows a problem; false when none does.
export function focusShownProblem(scope: ParentNode | null | undefined): boolean {
  const field = shownProblem(scope);
  if (field === null) return false;
  field.focus();
  field.scrollIntoView?.({ block: 'nearest' });
  return true;
}

export interface SaveGuard<T extends HTMLElement> {
  // The element that holds the form's fields.
  scope: RefObject<T | null>;
  // Runs `save` unless a field of the form shows a problem; that field takes the focus instead.
  guard: (save: () => void) => void;
  // For a form that shows its problems only once the user tried to save: the first problem takes
  // the focus as soon as it is drawn.
  focusOnceShown: () => void;
}

export function useSaveGuard<T extends HTMLElement = HTMLElement>(): SaveGuard<T> {
  const scope = useRef<T>(null);
  const [asked, setAsked] = useState(0);
  useEffect(() => {
    if (asked > 0) focusShownProblem(scope.current);
  }, [asked]);
  const guard = useCallback((save: () => void) => {
    if (!focusShownProblem(scope.current)) save();
  }, []);
  const focusOnceShown = useCallback(() => setAsked((count) => count + 1), []);
  return { scope, guard, focusOnceShown };
}
