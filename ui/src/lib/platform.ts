// Which desktop the page runs on, told from the webview's user agent: it decides the shortcuts
// shown, the file manager's name and whether the page draws its own window buttons.
export type Platform = 'windows' | 'macos' | 'linux';

export function platformOf(userAgent: string): Platform {
  if (/windows/i.test(userAgent)) return 'windows';
  if (userAgent.includes('Mac OS X') || userAgent.includes('Macintosh')) return 'macos';
  return 'linux';
}

// Worked out once at start.
export const platform: Platform = platformOf(typeof navigator === 'undefined' ? '' : navigator.userAgent);
