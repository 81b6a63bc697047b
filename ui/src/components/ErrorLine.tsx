// A failure shown where it happened, in words the user can select and copy; nothing while there
// is none.
export function ErrorLine({ error }: { error: string | null | undefined }) {
  if (!error) return null;
  return (
    <p className="error-line" role="alert" data-selectable>
      {error}
    </p>
  );
}
