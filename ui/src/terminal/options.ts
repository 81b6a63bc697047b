// What a terminal looks like: the built-in themes, the default terminal settings and the
// emulator's options made from them.
import type { ITerminalOptions, ITheme } from '@xterm/xterm';

import type { TerminalSettings } from '../lib/types';

export interface TerminalTheme {
  id: string;
  name: string;
  dark: boolean;
  background: string;
  foreground: string;
  cursor: string;
  selection: string;
  selectionForeground?: string;
  // black, red, green, yellow, blue, magenta, cyan, white, then the bright eight
  colors: readonly string[];
}

const COLOR_NAMES = [
  'black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white',
  'brightBlack', 'brightRed', 'brightGreen', 'brightYellow', 'brightBlue', 'brightMagenta', 'brightCyan', 'brightWhite',
] as const;

export type ColorName = (typeof COLOR_NAMES)[number];

export const DEFAULT_THEME_ID = 'pel-dark';

export const TERMINAL_THEMES: readonly TerminalTheme[] = [
  {
    id: 'pel-dark',
    name: 'Pellmora Dark',
    dark: true,
    background: '#0f1424',
    foreground: '#e6e9f2',
    cursor: '#6ea8ff',
    selection: '#2a3552',
    colors: '#1c2333 #ff6b81 #4ade80 #fbbf24 #60a5fa #c084fc #22d3ee #cbd5e1 #5b6478 #ff8fa0 #86efac #fde68a #93c5fd #d8b4fe #67e8f9 #f8fafc'.split(' '),
  },
];

export function themeById(id: string | null | undefined): TerminalTheme | undefined {
  return id ? TERMINAL_THEMES.find((theme) => theme.id === id) : undefined;
}

// The host's theme when known, else the default theme when known, else the built-in default.
export function resolveTheme(hostTheme: string | null, defaultTheme: string): TerminalTheme {
  return themeById(hostTheme) ?? themeById(defaultTheme) ?? themeById(DEFAULT_THEME_ID)!;
}

export function themeColor(theme: TerminalTheme, name: ColorName): string {
  return theme.colors[COLOR_NAMES.indexOf(name)];
}

// The terminal settings as the emulator and the status bar use them.
export type TerminalLook = Omit<TerminalSettings, 'statusMetrics' | 'updatedAt'> & { statusMetrics: boolean };

export const DEFAULT_TERMINAL_SETTINGS: TerminalLook = {
  theme: DEFAULT_THEME_ID,
  fontFamily: 'JetBrains Mono',
  fontSize: 13,
  lineHeight: 1.2,
  cursorStyle: 'block',
  cursorBlink: true,
  scrollback: 10000,
  statusBar: true,
  statusMetrics: true,
};

const FALLBACK_STACK = ['JetBrains Mono Variable', 'ui-monospace', 'Cascadia Mono', 'Consolas', 'Menlo', 'monospace'];

const quoted = (family: string) => (family.includes(' ') ? `"${family}"` : family);

// The chosen family first, then the bundled face and the platforms' monospace faces. Quotes,
// backslashes, semicolons and braces are dropped so a family cannot break out of the list.
export function fontStack(family: string): string {
  const clean = family.trim().replace(/["\\;{}]/g, '');
  const stack = FALLBACK_STACK.map(quoted).join(', ');
  if (clean === '' || clean === 'JetBrains Mono' || clean === 'JetBrains Mono Variable') return stack;
  return `"${clean}", ${stack}`;
}

export function emulatorColors(theme: TerminalTheme): ITheme {
  const colors: ITheme = {
    background: theme.background,
    foreground: theme.foreground,
    cursor: theme.cursor,
    cursorAccent: theme.background,
    selectionBackground: theme.selection,
    selectionInactiveBackground: theme.selection,
  };
  if (theme.selectionForeground) colors.selectionForeground = theme.selectionForeground;
  COLOR_NAMES.forEach((name, index) => {
    colors[name] = theme.colors[index];
  });
  return colors;
}

export function emulatorOptions(hostTheme: string | null, settings: TerminalLook): ITerminalOptions {
  return {
    theme: emulatorColors(resolveTheme(hostTheme, settings.theme)),
    fontFamily: fontStack(settings.fontFamily),
    fontSize: settings.fontSize,
    lineHeight: settings.lineHeight,
    cursorStyle: settings.cursorStyle,
    cursorBlink: settings.cursorBlink,
    scrollback: settings.scrollback,
  };
}
