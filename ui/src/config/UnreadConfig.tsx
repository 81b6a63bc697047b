// Why ~/.ssh/config could not be read, in the same words wherever the file is refused: the reason
// in the interface's language, and the core's own message to copy (behind "Details" outside the
// English interface). In place of a view that needs the file, with the button that reads it again.
import { ErrorDetails } from '../components/ErrorLine';
import { useT } from '../i18n/lookup';
import type { ErrorPhrase } from '../lib/errors';

export function UnreadConfig({ error, onRetry }: { error: ErrorPhrase; onRetry?: () => void }) {
  const t = useT();
  // The sentence names the file already.
  const reason = (
    <>
      <p className="error-line">{t('config.unread', { reason: t(error.phrase.key, error.phrase.values) })}</p>
      <ErrorDetails detail={error.detail} />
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
