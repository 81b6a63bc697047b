// The copy behind every copy button: the id of what was copied last stays set for a moment so
// the button can say so; a clipboard that refuses shows an error and is not retried. The copy
// answers whether the text reached the clipboard, for callers that report a failure their way.
import { useCallback, useEffect, useRef, useState } from 'react';

import { translate } from '../i18n/lookup';

export const COPIED_MS = 1500;

export interface CopyState {
  copied: string | null;
  error: string | null;
  copy: (id: string, text: string) => Promise<boolean>;
}

export function useCopy(): CopyState {
  const [copied, setCopied] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const copy = useCallback(async (id: string, text: string) => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      setError(translate('connections.copyFailed'));
      return false;
    }
    setError(null);
    setCopied(id);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(null);
    }, COPIED_MS);
    return true;
  }, []);

  return { copied, error, copy };
}

// Empties the clipboard only while it still holds the given secret, so that whatever the user
// copied since stays. A clipboard that cannot be read is left alone.
export async function clearClipboardIfHolds(secret: string): Promise<void> {
  try {
    if ((await navigator.clipboard.readText()) === secret) await navigator.clipboard.writeText('');
  } catch {
    // Nothing to clear that we can see.
  }
}
