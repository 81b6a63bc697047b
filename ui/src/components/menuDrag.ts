// A menu whose list scrolls stays open while a press that began in it lasts. A menu closes when the
// window loses the focus, and in the real window a drag of the list's scroll bar that leaves the
// window takes the focus from the page: the menu closed under the pointer when the drag was
// released below the window's edge.
import { useEffect, useRef } from 'react';

export function useOpenThroughDrag(onOpenChange: (open: boolean) => void) {
  const pressed = useRef(false);
  useEffect(() => {
    const release = () => {
      pressed.current = false;
    };
    window.addEventListener('pointerup', release, true);
    window.addEventListener('pointercancel', release, true);
    return () => {
      window.removeEventListener('pointerup', release, true);
      window.removeEventListener('pointercancel', release, true);
    };
  }, []);
  return {
    // For the menu's root: a close asked for while the page has lost the focus to the press goes
    // unheard; any other (Escape, a choice, a press outside) closes the menu.
    onOpenChange: (open: boolean) => {
      if (!open && pressed.current && !document.hasFocus()) return;
      onOpenChange(open);
    },
    // For the menu's list.
    onPointerDown: () => {
      pressed.current = true;
    },
  };
}
