// A labelled form field with its problem line under it; while the line shows, the field's control
// is marked as showing a problem, so that the form's Save finds it.
import { cloneElement, isValidElement, type ReactNode } from 'react';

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
  const control = isValidElement<{ 'aria-invalid'?: boolean }>(children)
    ? cloneElement(children, { 'aria-invalid': problem !== null })
    : children;
  return (
    <div className="field">
      <label className="field">
        <span className="field-label">{label}</span>
        {control}
      </label>
      {problem && <span className="error-line">{problem}</span>}
    </div>
  );
}
