// The lines of a config text that ssh refuses, as the core names them (line, keyword, reason
// code), worded in the interface's language: the editor's held save and the sync conflict view
// of a held config version list them alike.
import { useT, type Translator } from '../i18n/lookup';
import type { RefusedConfigLine } from '../lib/types';

const REASONS = new Set([
  'unknownKeyword',
  'noValue',
  'badValue',
  'extraValues',
  'badQuotes',
  'unknownToken',
  'refusedWhenUsed',
]);

// "Line 4 · User: no value"; in another file, "~/.ssh/extra.conf, line 2 · UseKeychain: …".
export function refusedLineText(line: RefusedConfigLine, t: Translator): string {
  const reason = REASONS.has(line.reason) ? line.reason : 'badValue';
  const values = {
    line: line.line,
    keyword: line.keyword,
    reason: t(`config.refused.reasons.${reason}`),
  };
  return line.file ? t('config.refused.lineIn', { ...values, file: line.file }) : t('config.refused.line', values);
}

export function RefusedLineList({
  lines,
  count,
  onReveal,
}: {
  lines: readonly RefusedConfigLine[];
  // All of them; the core names only the first.
  count: number;
  // Offered by the editor: takes the user to the line.
  onReveal?: (line: number) => void;
}) {
  const t = useT();
  const more = count - lines.length;
  return (
    <ul className="refused-lines">
      {lines.map((line) => (
        <li key={`${line.file ?? ''}:${line.line}:${line.keyword}`}>
          {onReveal ? (
            <button type="button" className="link-button" onClick={() => onReveal(line.line - 1)}>
              {refusedLineText(line, t)}
            </button>
          ) : (
            refusedLineText(line, t)
          )}
        </li>
      ))}
      {more > 0 && <li className="hint">{t('config.refused.more', { count: more })}</li>}
    </ul>
  );
}
