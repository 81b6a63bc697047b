// The choice offered when `~/.ssh/config` changed on disk since it was read: take the file's
// version, or write ours over it.
import { useT } from '../i18n/lookup';

export function ConflictBox({
  text,
  onReload,
  onOverwrite,
}: {
  text: string;
  onReload: () => void;
  onOverwrite: () => void;
}) {
  const t = useT();
  return (
    <div className="warning-box" role="alert">
      <p>{text}</p>
      <button type="button" className="button secondary" onClick={onReload}>
        {t('hosts.drawer.reload')}
      </button>
      <button type="button" className="button destructive" onClick={onOverwrite}>
        {t('hosts.drawer.overwrite')}
      </button>
    </div>
  );
}
