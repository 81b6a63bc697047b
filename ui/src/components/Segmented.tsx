// A row of buttons of which exactly one is chosen, read out as a radio group, with a radio group's
// keys, as the interface's other radio groups take them: Tab reaches the chosen button only, and
// the arrows choose the next or the previous one (round from the last to the first) and move
// the focus there.
import { useRef, type KeyboardEvent, type ReactNode } from 'react';

interface SegmentedProps<V extends string> {
  label: string;
  values: readonly V[];
  value: V;
  onChange: (value: V) => void;
  text: (value: V) => ReactNode;
}

const STEPS: Record<string, number> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

export function Segmented<V extends string>({ label, values, value, onChange, text }: SegmentedProps<V>) {
  const group = useRef<HTMLSpanElement>(null);
  // The button Tab reaches: the chosen one, else the first.
  const stop = values.includes(value) ? value : values[0];
  const onKeyDown = (event: KeyboardEvent) => {
    const step = STEPS[event.key];
    if (!step || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    event.preventDefault();
    const at = Math.max(0, values.indexOf(value));
    const next = (at + step + values.length) % values.length;
    if (values[next] !== value) onChange(values[next]);
    group.current?.querySelectorAll<HTMLElement>('[role="radio"]')[next]?.focus();
  };
  return (
    <span ref={group} className="segmented" role="radiogroup" aria-label={label} onKeyDown={onKeyDown}>
      {values.map((option) => (
        <button
          key={option}
          type="button"
          role="radio"
          className="segment"
          aria-checked={option === value}
          tabIndex={option === stop ? 0 : -1}
          onClick={() => onChange(option)}
        >
          {text(option)}
        </button>
      ))}
    </span>
  );
}
