// The lines of a config text that ssh refuses, as the core named them when it held the save: each
// line with the reason in the interface's language, and the question whether to save anyway.
// The editor and the host drawer ask it the same way.
import { useState } from 'react';

import { RefusedLineList as SharedRefusedLineList } from '../components/RefusedLineList';
import { useT } from '../i18n/lookup';
import { sshApi } from '../lib/api';
import { currentField, focusBack } from '../lib/focusReturn';
import type { ErrorRecord, RefusedConfigLine, SshConfigWriteResult } from '../lib/types';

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

// Whether a refusal names the lines the user agreed to save: as many, the same keywords for the
// same reasons, wherever an edit around them moved them.
export function sameRefusal(a: RefusedSave, b: RefusedSave): boolean {
  return (
    a.count === b.count &&
    a.lines.length === b.lines.length &&
    a.lines.every((line, index) => line.keyword === b.lines[index].keyword && line.reason === b.lines[index].reason)
  );
}

/**
 * Writes the config text. A draft edited after the user said "Save anyway" to its lines is
 * checked again; when the core holds it over just those lines, it is written on that word
 * instead of asking the same question again.
 */
export async function writeConfigAsAgreed(
  text: string,
  original: string,
  overwrite: boolean,
  keepRefusedLines: boolean,
  agreed: RefusedSave | null,
): Promise<SshConfigWriteResult> {
  try {
    return await sshApi.configWrite(text, original, overwrite, keepRefusedLines);
  } catch (rejection) {
    const refused = refusedSaveOf(rejection);
    if (keepRefusedLines || agreed === null || refused === null || !sameRefusal(refused, agreed)) throw rejection;
    return sshApi.configWrite(text, original, overwrite, true);
  }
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
  // The field the user was typing in when the save was held: "Keep editing" takes them back
  // there, not to the page's body, where the next key would go nowhere.
  const [field] = useState(currentField);
  const keepEditing = () => {
    onKeepEditing();
    focusBack(field);
  };
  return (
    <div className="warning-box error refused-save" role="alert" data-notice="refused-lines">
      <div>
        <strong>{t('config.refused.title', { count: save.count })}</strong>
        <p className="hint">{t('config.refused.text')}</p>
        <RefusedLineList save={save} onReveal={onReveal} />
      </div>
      <div className="refused-save-actions">
        <button type="button" className="button secondary" onClick={keepEditing}>
          {t('config.refused.keepEditing')}
        </button>
        <button type="button" className="button destructive" onClick={onSaveAnyway}>
          {t('config.refused.saveAnyway')}
        </button>
      </div>
    </div>
  );
}
