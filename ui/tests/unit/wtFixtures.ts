// Windows Terminal states and profiles as the core answers them, with only what a test changes.
import type { SchemeEntry, WtProfile, WtState } from '../../src/lib/types';

export const wtProfile = (id: string, extra: Partial<WtProfile> = {}): WtProfile => ({
  id,
  name: id,
  kind: 'ssh',
  host: id,
  commandline: null,
  startingDirectory: null,
  icon: null,
  colorScheme: null,
  tabColor: null,
  fontFace: null,
  fontSize: null,
  guid: `{${id}}`,
  command: `ssh.exe ${extra.host ?? id}`,
  ...extra,
});

export const scheme = (name: string, source: SchemeEntry['source'], extra: Partial<SchemeEntry> = {}): SchemeEntry => ({
  name,
  source,
  background: '#101010',
  foreground: '#E0E0E0',
  ...extra,
});

export const wtState = (extra: Partial<WtState> = {}): WtState => ({
  supported: true,
  installs: [{ kind: 'stable', label: 'Windows Terminal', settingsPath: 'C:\\s.json', hasSettings: true }],
  fragmentPath: 'C:\\Fragments\\Pellmora\\pellmora.json',
  wtPath: 'C:\\WindowsApps\\wt.exe',
  sshPath: 'C:\\Windows\\System32\\OpenSSH\\ssh.exe',
  profiles: [],
  schemes: [scheme('Pellmora Dark', 'pel'), scheme('Campbell', 'builtin'), scheme('Mine', 'user')],
  warnings: [],
  ...extra,
});
