// What the keychain, snippets, known hosts and logs pages share: the list read when the page is
// made, the header with its toolbar, and the states shown in place of a list.
import '../styles/pages.css';
import { RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useState, type ReactNode } from 'react';

import { ErrorLine } from './ErrorLine';
import { Tip } from './Tip';
import { useT } from '../i18n/lookup';
import { errorPhrase, type ErrorPhrase } from '../lib/errors';

// `read` and `describe` must keep their identity (module-level functions), or the list is read
// on every render.
export function usePageList<T>(read: () => Promise<T>, describe: (rejection: unknown) => ErrorPhrase = errorPhrase) {
  const [list, setList] = useState<T | null>(null);
  const [error, setError] = useState<ErrorPhrase | null>(null);
  const load = useCallback(async (): Promise<T | null> => {
    try {
      const answer = await read();
      setList(answer);
      setError(null);
      return answer;
    } catch (rejection) {
      setError(describe(rejection));
      return null;
    }
  }, [read, describe]);
  useEffect(() => void load(), [load]);
  return { list, setList, error, load };
}

export function PageHeader({
  title,
  description,
  children,
}: {
  title: ReactNode;
  description: ReactNode;
  children: ReactNode;
}) {
  return (
    <header className="page-header">
      <div>
        <h2>{title}</h2>
        <p className="hint" data-selectable>
          {description}
        </p>
      </div>
      <div className="page-toolbar" role="toolbar">
        {children}
      </div>
    </header>
  );
}

export function ReloadButton({ label, tip = label, onClick }: { label: string; tip?: string; onClick: () => void }) {
  return (
    <Tip text={tip}>
      <button type="button" className="icon-button" aria-label={label} onClick={onClick}>
        <RefreshCw size={16} />
      </button>
    </Tip>
  );
}

export function PageState({ title, text, children }: { title: string; text?: string; children?: ReactNode }) {
  return (
    <div className="page-state">
      <strong>{title}</strong>
      {text && <p className="hint">{text}</p>}
      {children}
    </div>
  );
}

// A load that failed, in the place of what it would have shown, with a retry.
export function LoadFailed({
  error,
  frame,
  onRetry,
  className = 'page-state',
}: {
  error: string | ErrorPhrase;
  // A text that holds the error's sentence as its {error}.
  frame?: string;
  onRetry: () => void;
  className?: string;
}) {
  const t = useT();
  return (
    <div className={className}>
      <ErrorLine error={error} frame={frame} />
      <button type="button" className="button secondary small" onClick={onRetry}>
        {t('common.retry')}
      </button>
    </div>
  );
}

export function NothingFound({ onClear }: { onClear: () => void }) {
  const t = useT();
  return (
    <PageState title={t('common.nothingFound')}>
      <button type="button" className="button secondary small" onClick={onClear}>
        {t('connections.clearSearch')}
      </button>
    </PageState>
  );
}
