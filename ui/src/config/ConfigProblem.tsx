// A warning of the config's reader, as a list item: the file, line and why in the user's words,
// and the reader's own (English) text as the detail.
import { ErrorDetails } from '../components/ErrorLine';
import { useT } from '../i18n/lookup';
import { errorPhrase, errorSentence } from '../lib/errors';
import type { ErrorRecord } from '../lib/types';

export function ConfigProblem({ problem }: { problem: ErrorRecord }) {
  const t = useT();
  const error = errorPhrase(problem);
  return (
    <li>
      <span data-selectable>{errorSentence(error, t)}</span>
      <ErrorDetails detail={error.detail} />
    </li>
  );
}
