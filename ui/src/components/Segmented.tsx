// A row of buttons of which exactly one is chosen, read out as a radio group.
import type { ReactNode } from 'react';

interface SegmentedProps<V extends string> {
  label: string;
  values: readonly V[];
  value: V;
  onChange: (value: V) => void;
  text: (value: V) => ReactNode;
}

export function Segmented<V extends string>({ label, values, value, onChange, text }: SegmentedProps<V>) {
  return (
    <span className="segmented" role="radiogroup" aria-label={label}>
      {values.map((option) => (
        <button
          key={option}
          type="button"
          role="radio"
          className="segment"
          aria-checked={option === value}
          onClick={() => onChange(option)}
        >
          {text(option)}
        </button>
      ))}
    </span>
  );
}
