// Where the focus goes back to when a layer (dialog, sheet, notice with its own buttons) closes:
// to what held it before the layer opened. A dialog opened by code, not by a trigger of its own,
// left the focus on the page's body, and the next key went nowhere. A dialog chosen from a menu
// finds the chosen item already gone, so the menu's trigger stands for the items of its menu.
import { useRef } from 'react';

let lastFocused: Element | null = null;
let lastField: Element | null = null;

function isField(element: Element): boolean {
  return element.matches('input:not([type=button]):not([type=checkbox]):not([type=radio]), textarea, select');
}

if (typeof document !== 'undefined') {
  document.addEventListener(
    'focusin',
    (event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (target === null) return;
      const menu = target.closest('[role=menu]');
      if (!menu) {
        lastFocused = target;
        if (isField(target)) lastField = target;
        return;
      }
      const trigger =
        menu.id === ''
          ? undefined
          : [...document.querySelectorAll('[aria-controls]')].find(
              (element) => element.getAttribute('aria-controls') === menu.id,
            );
      // A menu placed at a point (a right click, a card's menu) has an anchor that takes no
      // focus: what held the focus before the menu opened stands for it then.
      if (trigger instanceof HTMLElement && trigger.tabIndex >= 0) lastFocused = trigger;
    },
    true,
  );
}

// What holds the focus now, or what held it last when that is gone or a menu's item.
export function currentOpener(): Element | null {
  const active = document.activeElement;
  return active && active !== document.body && !active.closest('[role=menu]') ? active : lastFocused;
}

// The text field the user was last in.
export function currentField(): Element | null {
  return lastField;
}

// Gives the focus back to `element`; true when it took it. A control shown only while its card
// is hovered or focused takes no focus once hidden: the card that holds it does.
export function focusBack(element: Element | null): boolean {
  if (!(element instanceof HTMLElement) || !element.isConnected) return false;
  element.focus({ preventScroll: true });
  if (document.activeElement === element) return true;
  const holder = element.parentElement?.closest<HTMLElement>('[tabindex]:not([tabindex="-1"])');
  holder?.focus({ preventScroll: true });
  return holder != null && document.activeElement === holder;
}

// Whether something on the page holds the focus, rather than the body or an element that is gone.
function focusMovedOn(): boolean {
  const active = document.activeElement;
  return active !== null && active !== document.body && active.isConnected;
}

// The focus handlers of a Radix dialog's content, `open` while it shows: the opener takes the
// focus back when it closes (or `returnFocus` places it). The opener is noted as the layer is drawn
// open, before anything in it takes the focus: a field of the dialog that takes the focus as it
// appears keeps the dialog's own start from running, and a dialog that noted its opener only
// there (the snippet editor, whose name field is focused first) left the focus on the page's
// body when it closed.
export function useFocusReturn(open: boolean, returnFocus?: () => void) {
  const opener = useRef<Element | null>(null);
  const noted = useRef(false);
  if (open && !noted.current) opener.current = currentOpener();
  noted.current = open;
  return {
    onCloseAutoFocus: (event: Event) => {
      event.preventDefault();
      // The user may have gone on before the layer finished closing (a click beside a sheet
      // lands on a menu's trigger, which opens its menu): what took the focus keeps it.
      if (focusMovedOn()) return;
      if (returnFocus) returnFocus();
      else focusBack(opener.current);
    },
  };
}
