// A drop-down whose list the page draws itself, in the page's theme. The engine's own list is a
// window of the toolkit, drawn in the toolkit's colours whatever the page's colour scheme, so in
// the dark theme it showed a white list over the dark page. The element stays a plain select:
// its value, its options and the change it reports work as before; only opening the list is
// taken over, and the list is read from the options each time it opens.
//
// The engine also moves a closed select's value from the keyboard (the arrows, Home, End, the
// page keys, a typed letter), and the owner saves every change at once: Up on the scrollback
// choice wrote a new value the user never saw offered. Those keys open the list instead, so a
// value changes only by a choice made in it.
import { Check } from 'lucide-react';
import { DropdownMenu } from 'radix-ui';
import { Fragment, useEffect, useRef, useState, type ComponentProps, type KeyboardEvent } from 'react';

import { useOpenThroughDrag } from './menuDrag';
import { Overlay } from './Overlay';

interface Choice {
  value: string;
  label: string;
  disabled: boolean;
}

interface ChoiceGroup {
  label: string | null;
  choices: Choice[];
}

// Where the keyboard starts in a list that a key opened.
type Start = 'value' | 'first' | 'last' | { typed: string };

// The keys that open the list, each with where it starts there.
const OPENING_KEYS: Record<string, Start> = {
  ArrowUp: 'value',
  ArrowDown: 'value',
  PageUp: 'value',
  PageDown: 'value',
  Home: 'first',
  End: 'last',
};

// A character typed without a shortcut modifier; the space opens the list through the menu itself.
const typedCharacter = (event: KeyboardEvent<HTMLSelectElement>) =>
  [...event.key].length === 1 && event.key !== ' ' && !event.ctrlKey && !event.metaKey && !event.altKey;

function startItem(list: HTMLElement, start: Start): HTMLElement | null {
  const items = [...list.querySelectorAll<HTMLElement>('[role="menuitemradio"]:not([data-disabled])')];
  if (start === 'first') return items[0] ?? null;
  if (start === 'last') return items.at(-1) ?? null;
  const checked = items.find((item) => item.getAttribute('aria-checked') === 'true') ?? null;
  if (start === 'value') return checked;
  const typed = start.typed.toLocaleLowerCase();
  return items.find((item) => (item.textContent ?? '').trim().toLocaleLowerCase().startsWith(typed)) ?? checked;
}

function groupsOf(select: HTMLSelectElement): ChoiceGroup[] {
  const groups: ChoiceGroup[] = [];
  for (const option of select.options) {
    const parent = option.parentElement;
    const label = parent instanceof HTMLOptGroupElement ? parent.label : null;
    if (groups.length === 0 || groups.at(-1)!.label !== label) groups.push({ label, choices: [] });
    groups.at(-1)!.choices.push({ value: option.value, label: option.label, disabled: option.disabled });
  }
  return groups;
}

// Scrolls the list by as little as brings the item whole into sight.
function reveal(list: HTMLElement, item: HTMLElement): void {
  const [outer, inner] = [list.getBoundingClientRect(), item.getBoundingClientRect()];
  const top = outer.top + list.clientTop;
  const bottom = top + list.clientHeight;
  if (inner.top < top) list.scrollTop -= top - inner.top;
  else if (inner.bottom > bottom) list.scrollTop += inner.bottom - bottom;
}

export function PageSelect(props: ComponentProps<'select'>) {
  const select = useRef<HTMLSelectElement>(null);
  const [groups, setGroups] = useState<ChoiceGroup[] | null>(null);
  const [current, setCurrent] = useState('');
  const [list, setList] = useState<HTMLDivElement | null>(null);
  const start = useRef<Start>('value');
  // However it opened, the list starts at the current value, as the engine's own list does: the
  // menu's own start, its first item from the keyboard, made Enter on an unmoved list pick the
  // first option instead of keeping the value. The list is known here once the render that
  // attached it has run its effects, the menu's own among them (a part's effects run before its
  // owner's): moved now, the focus stays, as the menu already holds it. The list gets its height
  // only once it has been placed, so whenever its size changes the highlighted choice is brought
  // back into sight.
  useEffect(() => {
    if (list === null) return;
    const chosen = startItem(list, start.current);
    start.current = 'value';
    if (chosen !== null) {
      chosen.focus({ preventScroll: true });
      reveal(list, chosen);
    }
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      const focused = document.activeElement;
      if (focused instanceof HTMLElement && focused !== list && list.contains(focused)) reveal(list, focused);
    });
    observer.observe(list);
    return () => observer.disconnect();
  }, [list]);
  const drag = useOpenThroughDrag((open) => openChanged(open));
  const openChanged = (open: boolean) => {
    const element = select.current;
    if (!open || element === null || element.disabled) {
      setGroups(null);
      return;
    }
    setCurrent(element.value);
    setGroups(groupsOf(element));
  };
  const openAt = (where: Start) => {
    start.current = where;
    openChanged(true);
  };
  // Set as the engine sets it when the user picks an option, so the owner's handler runs as before.
  const choose = (value: string) => {
    const element = select.current;
    if (element === null || element.value === value) return;
    element.value = value;
    element.dispatchEvent(new Event('change', { bubbles: true }));
  };
  return (
    <DropdownMenu.Root open={groups !== null} onOpenChange={drag.onOpenChange}>
      <DropdownMenu.Trigger asChild>
        <select
          ref={select}
          {...props}
          onMouseDown={(event) => {
            props.onMouseDown?.(event);
            // Keeps the engine's own list shut; the trigger opens the page's.
            event.preventDefault();
          }}
          onKeyDown={(event) => {
            props.onKeyDown?.(event);
            if (event.defaultPrevented) return;
            const opening = Object.hasOwn(OPENING_KEYS, event.key) ? OPENING_KEYS[event.key] : null;
            if (opening !== null) openAt(opening);
            else if (typedCharacter(event)) openAt({ typed: event.key });
            else if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
            // The engine's own step to the next or previous option.
            event.preventDefault();
          }}
        />
      </DropdownMenu.Trigger>
      {groups !== null && (
        <DropdownMenu.Portal>
          <DropdownMenu.Content
            ref={setList}
            className="menu select-menu"
            align="start"
            sideOffset={4}
            style={{ minWidth: 'var(--radix-dropdown-menu-trigger-width)' }}
            onPointerDown={drag.onPointerDown}
          >
            <Overlay />
            <DropdownMenu.RadioGroup value={current} onValueChange={choose}>
              {groups.map((group, index) => (
                <Fragment key={index}>
                  {group.label !== null && (
                    <DropdownMenu.Label className="menu-label">{group.label}</DropdownMenu.Label>
                  )}
                  {group.choices.map((choice) => (
                    <DropdownMenu.RadioItem
                      key={`${index}:${choice.value}`}
                      value={choice.value}
                      disabled={choice.disabled}
                      className="menu-item menu-radio"
                    >
                      {choice.label}
                      <DropdownMenu.ItemIndicator className="menu-check">
                        <Check size={12} />
                      </DropdownMenu.ItemIndicator>
                    </DropdownMenu.RadioItem>
                  ))}
                </Fragment>
              ))}
            </DropdownMenu.RadioGroup>
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      )}
    </DropdownMenu.Root>
  );
}
