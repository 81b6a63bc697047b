export function SectionHeader({ title, description }: { title: string; description?: string }) {
  return (
    <header className="section-header">
      <h2>{title}</h2>
      {description && <p className="hint">{description}</p>}
    </header>
  );
}
