// A labelled form field with its problem line under it.
import type { ReactNode } from 'react';

// The problem line stays outside the label so it is not read as part of the field's name.
export function CheckedField({
  label,
  problem,
  children,
}: {
  label: ReactNode;
  problem: string | null;
  children: ReactNode;
}) {
  return (
    <div className="field">
      <label className="field">
        <span className="field-label">{label}</span>
        {children}
      </label>
      {problem && <span className="error-line">{problem}</span>}
    </div>
  );
}
