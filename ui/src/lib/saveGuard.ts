// A form never saves while one of its fields shows a problem. A field that shows one marks its
// control aria-invalid; Save (or its key) then takes the user to that field instead of writing
// what the form last held, which for a field that keeps the last good value is not what it shows.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';

// The first control inside `scope`, in page order, that is marked as showing a problem.
export function shownProblem(scope: ParentNode | null | undefined): HTMLElement | null {
  return scope?.querySelector<HTMLElement>('[aria-invalid="true"]') ?? null;
}

// Ctrl+S (⌘+S on macOS), the key that saves a form from any of its fields.
export function isSaveKey(event: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean }): boolean {
  return event.key.toLowerCase() === 's' && (event.ctrlKey || event.metaKey) && !event.altKey;
}

const SINGLE_LINE_TYPES = new Set(['', 'text', 'search', 'email', 'url', 'tel', 'password', 'number']);

// A plain Enter in a single-line field, which the form around it takes as its main button. Not
// in a field of a <form> of its own (that form's own button takes it, as the browser does), not
// in an open list's field (Enter picks from the list), not while an input method composes, and
// not when the field took the key itself.
export function isFormEnter(event: {
  key: string;
  shiftKey: boolean;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  target: EventTarget | null;
  defaultPrevented: boolean;
  nativeEvent?: { isComposing?: boolean };
}): boolean {
  if (event.key !== 'Enter' || event.shiftKey || event.altKey || event.ctrlKey || event.metaKey) return false;
  if (event.defaultPrevented || event.nativeEvent?.isComposing) return false;
  const field = event.target;
  if (!(field instanceof HTMLInputElement) || !SINGLE_LINE_TYPES.has(field.getAttribute('type') ?? '')) return false;
  if (field.form !== null) return false;
  return !(field.getAttribute('role') === 'combobox' && field.getAttribute('aria-expanded') === 'true');
}

// Moves the focus to the first field of `scope` that shows a problem; false when none does.
export function focusShownProblem(scope: ParentNode | null | undefined): boolean {
  const field = shownProblem(scope);
  if (field === null) return false;
  field.focus();
  field.scrollIntoView?.({ block: 'nearest' });
  return true;
}

// Whether a field inside `scope` shows a problem, followed as fields mark and unmark themselves.
// A field that refuses what was typed keeps the form's last good value, so the form alone cannot
// tell that there is something to refuse: its Save stays offered while a problem shows, to take
// the user there. The scope's element may come and go with the owner (a sheet that opens), so
// the owner's every render looks whether it is still the one watched.
export function useProblemShown(scope: RefObject<HTMLElement | null>): boolean {
  const [shown, setShown] = useState(false);
  const watched = useRef<{ root: HTMLElement | null; observer: MutationObserver | null }>({
    root: null,
    observer: null,
  });
  useEffect(() => {
    const root = scope.current;
    if (watched.current.root === root) return;
    watched.current.observer?.disconnect();
    const check = () => setShown(shownProblem(root) !== null);
    check();
    const observer = root !== null && typeof MutationObserver !== 'undefined' ? new MutationObserver(check) : null;
    observer?.observe(root!, { subtree: true, childList: true, attributes: true, attributeFilter: ['aria-invalid'] });
    watched.current = { root, observer };
  });
  useEffect(() => () => watched.current.observer?.disconnect(), []);
  return shown;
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
