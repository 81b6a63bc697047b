// A failure shown where it happened, in words the user can select and copy; nothing while there
// is none. A kept error (`ErrorPhrase`) is drawn in the language in force: its sentence, and the
// core's English message beside it in English or behind "Details" in another language.
import { useT } from '../i18n/lookup';
import { useLanguage } from '../i18n/locale';
import { detailInline, errorSentence, type ErrorPhrase } from '../lib/errors';

// `frame` is a text that holds the sentence as its {error}.
export function ErrorLine({ error, frame }: { error: string | ErrorPhrase | null | undefined; frame?: string }) {
  const t = useT();
  if (!error) return null;
  if (typeof error === 'string') {
    return (
      <p className="error-line" role="alert" data-selectable>
        {error}
      </p>
    );
  }
  return (
    <div className="error-block" role="alert">
      <p className="error-line" data-selectable>
        {frame === undefined ? errorSentence(error, t) : t(frame, { error: errorSentence(error, t) })}
      </p>
      <ErrorDetails detail={error.detail} />
    </div>
  );
}

// The core's own message under a sentence that already says what went wrong: as it is in the
// English interface, behind a closed "Details" in another (it is English, and a path in full).
export function ErrorDetails({
  detail,
  className = 'hint',
}: {
  detail: string | null | undefined;
  className?: string;
}) {
  const t = useT();
  const language = useLanguage();
  if (!detail) return null;
  if (detailInline(language)) {
    return (
      <p className={`error-detail ${className}`} data-selectable>
        {detail}
      </p>
    );
  }
  return (
    <details className="error-details">
      <summary>{t('errors.details')}</summary>
      <p className={className} lang="en" data-selectable>
        {detail}
      </p>
    </details>
  );
}
