// A profile drawn as a Windows Terminal window with its tab (not a live terminal), and the small
// swatch of a colour scheme. The cards and the editor share both.
import { ChevronDown, Plus, SquareTerminal, X } from 'lucide-react';
import type { CSSProperties, ReactNode } from 'react';

import { useT } from '../i18n/lookup';
import { contrastText, relativeLuminance } from '../hosts/helpers';
import type { ProfileKind, SchemeEntry } from '../lib/types';

export interface ProfileLook {
  name: string;
  icon: string | null;
  kind: ProfileKind;
  host: string;
  // What the preview shows typed at the prompt.
  command: string;
  scheme: SchemeEntry | null;
  tabColor: string | null;
  fontFace: string | null;
  fontSize: number | null;
}

// The sixteen terminal colours in their order, with the colour drawn when a scheme lacks one.
const ANSI = [
  'black',
  'red',
  'green',
  'yellow',
  'blue',
  'purple',
  'cyan',
  'white',
  'brightBlack',
  'brightRed',
  'brightGreen',
  'brightYellow',
  'brightBlue',
  'brightPurple',
  'brightCyan',
  'brightWhite',
] as const;
const NAMED_FALLBACK: Record<string, string> = {
  red: '#C50F1F',
  green: '#13A10E',
  yellow: '#C19C00',
  blue: '#3B78FF',
  purple: '#881798',
  cyan: '#3A96DD',
  brightBlack: '#767676',
  brightCyan: '#61D6D6',
};
const BAR_FALLBACK = '#808080';
const PROMPT = 'PS C:\\Users\\me> ';

export function isLightBackground(color: string): boolean {
  const luminance = relativeLuminance(color);
  return luminance !== null && luminance > 0.4;
}

export function SchemeSwatch({ scheme }: { scheme: SchemeEntry }) {
  return (
    <span className="scheme-swatch" style={{ background: scheme.background }} aria-hidden="true">
      {(['red', 'green', 'yellow', 'blue', 'purple', 'cyan'] as const).map((name) => (
        <span key={name} style={{ background: scheme[name] }} />
      ))}
    </span>
  );
}

// The font stack of the body: the look's font first (quotes would break the CSS value).
function fontFamily(face: string | null): string {
  const own = face?.replace(/"/g, '') ?? '';
  return `${own ? `"${own}", ` : ''}"Cascadia Mono", "JetBrains Mono Variable", Consolas, monospace`;
}

export function ProfilePreview({ look, compact = false }: { look: ProfileLook; compact?: boolean }) {
  const t = useT();
  const scheme = look.scheme;
  const background = scheme?.background ?? '#0C0C0C';
  const text = scheme?.foreground ?? '#CCCCCC';
  const color = (name: string) => scheme?.[name] ?? NAMED_FALLBACK[name];
  const light = isLightBackground(background);
  const name = look.name.trim() || t('wt.editor.untitled');
  const fontSize = compact ? 11 : Math.min(15, Math.max(10, look.fontSize ?? 12));
  const span = (content: ReactNode, fg: string, bold = false) => (
    <span style={{ color: fg, fontWeight: bold ? 700 : undefined }}>{content}</span>
  );
  const sshPrompt = (
    <>
      {span(`deploy@${look.host || 'server'}`, color('green'), true)}:{span('~', color('blue'), true)}
      {'$ '}
    </>
  );
  const kindPrompt = look.kind === 'ssh' ? sshPrompt : PROMPT;
  const lines: ReactNode[] = [];
  if (look.kind === 'ssh') {
    lines.push(
      <>
        {PROMPT}
        {span(look.command, color('yellow'))}
      </>,
    );
    if (!compact) lines.push('Welcome to Ubuntu 24.04 LTS');
    lines.push(<>{sshPrompt}ls</>);
  } else {
    lines.push(
      <>
        {PROMPT}
        {span(look.command || '…', color('yellow'))}
      </>,
    );
  }
  if (!compact) {
    lines.push(
      <>
        {span('apps', color('blue'), true)}
        {'  '}
        {span('backup.tar.gz', color('cyan'))}
        {'  '}
        {span('notes.md', color('purple'))}
        {'  '}
        {span('deploy.sh', color('green'), true)}
      </>,
      <>
        {span('error', color('red'))} {span('warning', color('yellow'))} {span('debug', color('brightBlack'))}{' '}
        {span('info', color('brightCyan'))}
      </>,
      <>
        {kindPrompt}
        <span className="wt-cursor" style={{ background: scheme?.cursorColor ?? text }} />
      </>,
    );
  }
  const tabStyle: CSSProperties = look.tabColor
    ? { background: look.tabColor, color: contrastText(look.tabColor) }
    : { background, color: text };
  return (
    <div
      className={`wt-preview${compact ? ' compact' : ''}`}
      data-light={light || undefined}
      style={{ borderColor: light ? '#D4D4D8' : '#3F3F46' }}
    >
      <div
        className="wt-preview-strip"
        style={light ? { background: '#E9E9EC', color: '#3F3F46' } : { background: '#202024', color: '#D4D4D8' }}
      >
        <span className="wt-preview-tab" style={tabStyle} data-tab>
          {look.icon ? (
            <span className="wt-preview-icon">{look.icon}</span>
          ) : (
            <SquareTerminal size={12} aria-hidden="true" />
          )}
          <span className="wt-preview-name">{name}</span>
          <X size={10} aria-hidden="true" />
        </span>
        <Plus size={12} aria-hidden="true" />
        <ChevronDown size={12} aria-hidden="true" />
      </div>
      <div
        className="wt-preview-body"
        style={{
          background,
          color: text,
          fontFamily: fontFamily(look.fontFace),
          fontSize: `${fontSize}px`,
          lineHeight: 1.45,
        }}
      >
        {lines.map((line, index) => (
          <div key={index} className="wt-preview-line">
            {line}
          </div>
        ))}
        {!compact && (
          <div className="wt-preview-bars" aria-hidden="true">
            {ANSI.map((name) => (
              <span key={name} style={{ background: scheme?.[name] ?? BAR_FALLBACK }} />
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
