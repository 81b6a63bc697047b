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
  'black',
  'red',
  'green',
  'yellow',
  'blue',
  'magenta',
  'cyan',
  'white',
  'brightBlack',
  'brightRed',
  'brightGreen',
  'brightYellow',
  'brightBlue',
  'brightMagenta',
  'brightCyan',
  'brightWhite',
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
    colors:
      '#1c2333 #ff6b81 #4ade80 #fbbf24 #60a5fa #c084fc #22d3ee #cbd5e1 #5b6478 #ff8fa0 #86efac #fde68a #93c5fd #d8b4fe #67e8f9 #f8fafc'.split(
        ' ',
      ),
  },
  {
    id: 'pel-light',
    name: 'Pellmora Light',
    dark: false,
    background: '#f8fafc',
    foreground: '#151a2b',
    cursor: '#2563eb',
    selection: '#c9d7f2',
    colors:
      '#18181b #dc2626 #15803d #a16207 #2563eb #9333ea #0e7490 #e4e4e7 #71717a #ef4444 #16a34a #ca8a04 #3b82f6 #a855f7 #0891b2 #ffffff'.split(
        ' ',
      ),
  },
  {
    id: 'tokyo-night',
    name: 'Tokyo Night',
    dark: true,
    background: '#1a1b26',
    foreground: '#c0caf5',
    cursor: '#c0caf5',
    selection: '#283457',
    colors:
      '#15161e #f7768e #9ece6a #e0af68 #7aa2f7 #bb9af7 #7dcfff #a9b1d6 #414868 #f7768e #9ece6a #e0af68 #7aa2f7 #bb9af7 #7dcfff #c0caf5'.split(
        ' ',
      ),
  },
  {
    id: 'tokyo-day',
    name: 'Tokyo Day',
    dark: false,
    background: '#e1e2e7',
    foreground: '#3760bf',
    cursor: '#3760bf',
    selection: '#b7c1e3',
    colors:
      '#e9e9ed #f52a65 #587539 #8c6c3e #2e7de9 #9854f1 #007197 #6172b0 #a1a6c5 #f52a65 #587539 #8c6c3e #2e7de9 #9854f1 #007197 #3760bf'.split(
        ' ',
      ),
  },
  {
    id: 'catppuccin-mocha',
    name: 'Catppuccin Mocha',
    dark: true,
    background: '#1e1e2e',
    foreground: '#cdd6f4',
    cursor: '#f5e0dc',
    selection: '#585b70',
    colors:
      '#45475a #f38ba8 #a6e3a1 #f9e2af #89b4fa #f5c2e7 #94e2d5 #bac2de #585b70 #f38ba8 #a6e3a1 #f9e2af #89b4fa #f5c2e7 #94e2d5 #a6adc8'.split(
        ' ',
      ),
  },
  {
    id: 'catppuccin-latte',
    name: 'Catppuccin Latte',
    dark: false,
    background: '#eff1f5',
    foreground: '#4c4f69',
    cursor: '#dc8a78',
    selection: '#acb0be',
    colors:
      '#5c5f77 #d20f39 #40a02b #df8e1d #1e66f5 #ea76cb #179299 #acb0be #6c6f85 #d20f39 #40a02b #df8e1d #1e66f5 #ea76cb #179299 #bcc0cc'.split(
        ' ',
      ),
  },
  {
    id: 'gruvbox-dark',
    name: 'Gruvbox Dark',
    dark: true,
    background: '#282828',
    foreground: '#ebdbb2',
    cursor: '#ebdbb2',
    selection: '#665c54',
    colors:
      '#282828 #cc241d #98971a #d79921 #458588 #b16286 #689d6a #a89984 #928374 #fb4934 #b8bb26 #fabd2f #83a598 #d3869b #8ec07c #ebdbb2'.split(
        ' ',
      ),
  },
  {
    id: 'gruvbox-light',
    name: 'Gruvbox Light',
    dark: false,
    background: '#fbf1c7',
    foreground: '#3c3836',
    cursor: '#3c3836',
    selection: '#d5c4a1',
    colors:
      '#fbf1c7 #cc241d #98971a #d79921 #458588 #b16286 #689d6a #7c6f64 #928374 #9d0006 #79740e #b57614 #076678 #8f3f71 #427b58 #3c3836'.split(
        ' ',
      ),
  },
  {
    id: 'solarized-dark',
    name: 'Solarized Dark',
    dark: true,
    background: '#002b36',
    foreground: '#839496',
    cursor: '#93a1a1',
    selection: '#073642',
    selectionForeground: '#93a1a1',
    colors:
      '#073642 #dc322f #859900 #b58900 #268bd2 #d33682 #2aa198 #eee8d5 #002b36 #cb4b16 #586e75 #657b83 #839496 #6c71c4 #93a1a1 #fdf6e3'.split(
        ' ',
      ),
  },
  {
    id: 'solarized-light',
    name: 'Solarized Light',
    dark: false,
    background: '#fdf6e3',
    foreground: '#657b83',
    cursor: '#586e75',
    selection: '#eee8d5',
    selectionForeground: '#586e75',
    colors:
      '#073642 #dc322f #859900 #b58900 #268bd2 #d33682 #2aa198 #eee8d5 #002b36 #cb4b16 #586e75 #657b83 #839496 #6c71c4 #93a1a1 #fdf6e3'.split(
        ' ',
      ),
  },
  {
    id: 'dracula',
    name: 'Dracula',
    dark: true,
    background: '#282a36',
    foreground: '#f8f8f2',
    cursor: '#f8f8f2',
    selection: '#44475a',
    colors:
      '#21222c #ff5555 #50fa7b #f1fa8c #bd93f9 #ff79c6 #8be9fd #f8f8f2 #6272a4 #ff6e6e #69ff94 #ffffa5 #d6acff #ff92df #a4ffff #ffffff'.split(
        ' ',
      ),
  },
  {
    id: 'nord',
    name: 'Nord',
    dark: true,
    background: '#2e3440',
    foreground: '#d8dee9',
    cursor: '#d8dee9',
    selection: '#434c5e',
    colors:
      '#3b4252 #bf616a #a3be8c #ebcb8b #81a1c1 #b48ead #88c0d0 #e5e9f0 #4c566a #bf616a #a3be8c #ebcb8b #81a1c1 #b48ead #8fbcbb #eceff4'.split(
        ' ',
      ),
  },
  {
    id: 'one-half-dark',
    name: 'One Half Dark',
    dark: true,
    background: '#282c34',
    foreground: '#dcdfe4',
    cursor: '#dcdfe4',
    selection: '#474e5d',
    colors:
      '#282c34 #e06c75 #98c379 #e5c07b #61afef #c678dd #56b6c2 #dcdfe4 #5a6374 #e06c75 #98c379 #e5c07b #61afef #c678dd #56b6c2 #dcdfe4'.split(
        ' ',
      ),
  },
  {
    id: 'one-half-light',
    name: 'One Half Light',
    dark: false,
    background: '#fafafa',
    foreground: '#383a42',
    cursor: '#4f525d',
    selection: '#bfceff',
    colors:
      '#383a42 #e45649 #50a14f #c18301 #0184bc #a626a4 #0997b3 #fafafa #4f525d #df6c75 #98c379 #e4c07a #61afef #c577dd #56b5c1 #ffffff'.split(
        ' ',
      ),
  },
  {
    id: 'monokai',
    name: 'Monokai',
    dark: true,
    background: '#272822',
    foreground: '#f8f8f2',
    cursor: '#f8f8f0',
    selection: '#49483e',
    colors:
      '#272822 #f92672 #a6e22e #f4bf75 #66d9ef #ae81ff #a1efe4 #f8f8f2 #75715e #f92672 #a6e22e #f4bf75 #66d9ef #ae81ff #a1efe4 #f9f8f5'.split(
        ' ',
      ),
  },
  {
    id: 'github-dark',
    name: 'GitHub Dark',
    dark: true,
    background: '#0d1117',
    foreground: '#e6edf3',
    cursor: '#2f81f7',
    selection: '#264f78',
    colors:
      '#484f58 #ff7b72 #3fb950 #d29922 #58a6ff #bc8cff #39c5cf #b1bac4 #6e7681 #ffa198 #56d364 #e3b341 #79c0ff #d2a8ff #56d4dd #ffffff'.split(
        ' ',
      ),
  },
  {
    id: 'github-light',
    name: 'GitHub Light',
    dark: false,
    background: '#ffffff',
    foreground: '#1f2328',
    cursor: '#0969da',
    selection: '#add6ff',
    colors:
      '#24292f #cf222e #116329 #4d2d00 #0969da #8250df #1b7c83 #6e7781 #57606a #a40e26 #1a7f37 #633c01 #218bff #a475f9 #3192aa #8c959f'.split(
        ' ',
      ),
  },
  {
    id: 'campbell',
    name: 'Campbell',
    dark: true,
    background: '#0c0c0c',
    foreground: '#cccccc',
    cursor: '#ffffff',
    selection: '#3a3d41',
    colors:
      '#0c0c0c #c50f1f #13a10e #c19c00 #0037da #881798 #3a96dd #cccccc #767676 #e74856 #16c60c #f9f1a5 #3b78ff #b4009e #61d6d6 #f2f2f2'.split(
        ' ',
      ),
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

// The name shown for a theme id: an id this version does not know (written by a newer one) is
// shown as itself.
export function themeDisplayName(id: string | null | undefined): string | null {
  if (!id) return null;
  return themeById(id)?.name ?? id;
}

// The terminal settings after normalisation: every field of its kind.
export type TerminalLook = Omit<TerminalSettings, 'statusMetrics'> & { statusMetrics: boolean };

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
  updatedAt: 0,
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

// The face a person would name: the chosen family, or the bundled one when none is chosen.
export function fontName(family: string): string {
  const clean = family.trim().replace(/["\\;{}]/g, '');
  return clean === '' || clean === 'JetBrains Mono Variable' ? 'JetBrains Mono' : clean;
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
