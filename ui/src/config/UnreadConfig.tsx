// Why ~/.ssh/config could not be read, in the same words wherever the file is refused: the reason
// in the interface's language, and under it the core's own message to copy. In place of a view
// that needs the file, with the button that reads it again.
import { useT } from '../i18n/lookup';
import type { ErrorPhrase } from '../lib/errors';

export function UnreadConfig({ error, onRetry }: { error: ErrorPhrase; onRetry?: () => void }) {
  const t = useT();
  const reason = (
    <>
      <p className="error-line">{t('config.unread', { reason: t(error.phrase.key, error.phrase.values) })}</p>
      {error.detail && (
        <p className="hint" data-selectable>
          {error.detail}
        </p>
      )}
    </>
  );
  if (onRetry === undefined) return reason;
  return (
    <div className="hosts-state">
      {reason}
      <button type="button" className="button secondary" onClick={onRetry}>
        {t('common.retry')}
      </button>
    </div>
  );
}
