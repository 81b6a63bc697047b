// The interface's own preferences in the webview's local storage, as JSON values under fixed
// keys: a missing entry, an unreadable store or text that is not JSON reads as undefined (the
// caller's default), and a failing write is ignored.
export function readJsonPref(key: string): unknown {
  try {
    const text = window.localStorage.getItem(key);
    return text === null ? undefined : (JSON.parse(text) as unknown);
  } catch {
    return undefined;
  }
}

export function writeJsonPref(key: string, value: unknown): void {
  try {
    window.localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // The choice still applies for the rest of the page's life.
  }
}
