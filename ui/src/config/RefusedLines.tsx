// The lines of a config text that ssh refuses, as the core named them when it held the save: each
// line with the reason in the interface's language, and the question whether to save anyway.
// The editor and the host drawer ask it the same way.
import { RefusedLineList as SharedRefusedLineList } from '../components/RefusedLineList';
import { useT } from '../i18n/lookup';
import type { ErrorRecord, RefusedConfigLine } from '../lib/types';

export interface RefusedSave {
  lines: readonly RefusedConfigLine[];
  // All of them; the core names only the first.
  count: number;
}

// The refusal of a save over lines ssh refuses, or null for any other failure.
export function refusedSaveOf(rejection: unknown): RefusedSave | null {
  if (typeof rejection !== 'object' || rejection === null) return null;
  const record = rejection as ErrorRecord;
  if (record.cause !== 'sshRefusesLines' || !Array.isArray(record.refusedLines)) return null;
  const lines = record.refusedLines;
  const count = typeof record.refusedLineCount === 'number' ? record.refusedLineCount : lines.length;
  return { lines, count: Math.max(count, lines.length) };
}

export function RefusedLineList({
  save,
  onReveal,
}: {
  save: RefusedSave;
  // Offered by the editor: takes the user to the line.
  onReveal?: (line: number) => void;
}) {
  return <SharedRefusedLineList lines={save.lines} count={save.count} onReveal={onReveal} />;
}

// The question a held save asks: nothing is written, and nothing says "Saved", until the user
// chooses to save the lines anyway.
export function RefusedLinesBox({
  save,
  onSaveAnyway,
  onKeepEditing,
  onReveal,
}: {
  save: RefusedSave;
  onSaveAnyway: () => void;
  onKeepEditing: () => void;
  onReveal?: (line: number) => void;
}) {
  const t = useT();
  return (
    <div className="warning-box error refused-save" role="alert" data-notice="refused-lines">
      <div>
        <strong>{t('config.refused.title', { count: save.count })}</strong>
        <p className="hint">{t('config.refused.text')}</p>
        <RefusedLineList save={save} onReveal={onReveal} />
      </div>
      <div className="refused-save-actions">
        <button type="button" className="button secondary" onClick={onKeepEditing}>
          {t('config.refused.keepEditing')}
        </button>
        <button type="button" className="button destructive" onClick={onSaveAnyway}>
          {t('config.refused.saveAnyway')}
        </button>
      </div>
    </div>
  );
}
