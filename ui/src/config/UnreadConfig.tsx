// Why ~/.ssh/config could not be read, in the same words wherever the file is refused: the reason
// in the interface's language, and under it the core's own message to copy.
import { useT } from '../i18n/lookup';
import type { ErrorPhrase } from '../lib/errors';

export function UnreadConfig({ error }: { error: ErrorPhrase }) {
  const t = useT();
  return (
    <>
      <p className="error-line">{t('config.unread', { reason: t(error.phrase.key, error.phrase.values) })}</p>
      {error.detail && (
        <p className="hint" data-selectable>
          {error.detail}
        </p>
      )}
    </>
  );
}
