import type { ReactNode } from 'react';

// A section's title and description, with the section's own actions (if any) on the right.
export function SectionHeader({
  title,
  description,
  children,
}: {
  title: string;
  description?: string;
  children?: ReactNode;
}) {
  const text = (
    <>
      <h2>{title}</h2>
      {description && <p className="hint">{description}</p>}
    </>
  );
  if (!children) return <header className="section-header">{text}</header>;
  return (
    <header className="section-header with-actions">
      <div>{text}</div>
      <div className="section-actions">{children}</div>
    </header>
  );
}
