// The profile editor's form: its starting values, the checks that guide the user and the record
// it sends. Every rule that decides whether a profile is valid is the core's; these only catch
// what the user can fix before sending.
import type { HostEntry } from '../hosts/helpers';
import type { ProfileInput, ProfileKind } from '../lib/types';
import type { WtEditorRequest } from './store';

export interface WtForm {
  kind: ProfileKind;
  host: string;
  commandline: string;
  startingDirectory: string;
  name: string;
  // A typed name is no longer replaced by a chosen host or preset.
  nameTyped: boolean;
  icon: string | null;
  colorScheme: string | null;
  tabColor: string | null;
  fontFace: string;
  sizeText: string;
}

// Label (null: the dictionary's name for the command prompt) and command line.
export const PRESETS: readonly [string | null, string][] = [
  ['PowerShell', 'powershell.exe -NoLogo'],
  ['PowerShell 7', 'pwsh.exe -NoLogo'],
  [null, 'cmd.exe'],
  ['WSL', 'wsl.exe ~'],
];
export const FONT_SUGGESTIONS = [
  'Cascadia Mono',
  'Cascadia Code',
  'Consolas',
  'JetBrains Mono',
  'Fira Code',
  'Lucida Console',
  'Courier New',
];
export const DEFAULT_FONT = 'Cascadia Mono';
export const NAME_LIMIT = 64;
export const NEW_ICON = '\u{1F5A5}';
export const NEW_SCHEME = 'Pellmora Dark';

export function startingForm(request: WtEditorRequest, hosts: readonly Pick<HostEntry, 'alias'>[]): WtForm {
  const firstAlias = hosts[0]?.alias ?? '';
  const profile = request.profile;
  if (profile) {
    return {
      kind: profile.kind,
      host: profile.host ?? firstAlias,
      commandline: profile.commandline ?? PRESETS[0][1],
      startingDirectory: profile.startingDirectory ?? '',
      name: profile.name,
      nameTyped: true,
      icon: profile.icon,
      colorScheme: profile.colorScheme,
      tabColor: profile.tabColor,
      fontFace: profile.fontFace ?? '',
      sizeText: profile.fontSize === null ? '' : String(profile.fontSize),
    };
  }
  const host = request.host ?? firstAlias;
  return {
    kind: 'ssh',
    host,
    commandline: PRESETS[0][1],
    startingDirectory: '',
    name: host,
    nameTyped: false,
    icon: NEW_ICON,
    colorScheme: NEW_SCHEME,
    tabColor: null,
    fontFace: '',
    sizeText: '',
  };
}

export const withoutLineBreaks = (text: string) => text.replace(/[\r\n]/g, '');
// A typed comma is the decimal point.
export const sizeTyped = (text: string) => text.replace(',', '.');

// The size as sent: null when the field is empty, NaN when it is not a number.
export function readSize(text: string): number | null {
  const trimmed = text.trim();
  return trimmed === '' ? null : Number(trimmed);
}

export interface FormProblems {
  name?: 'nameRequired' | 'nameTooLong';
  host?: 'hostRequired';
  command?: 'commandRequired';
  size?: 'fontSizeRange';
}

export function formProblems(form: WtForm): FormProblems {
  const problems: FormProblems = {};
  const name = form.name.trim();
  if (name === '') problems.name = 'nameRequired';
  else if ([...name].length > NAME_LIMIT) problems.name = 'nameTooLong';
  if (form.kind === 'ssh' && form.host === '') problems.host = 'hostRequired';
  if (form.kind === 'command' && form.commandline.trim() === '') problems.command = 'commandRequired';
  const size = readSize(form.sizeText);
  if (size !== null && !(Number.isFinite(size) && size >= 4 && size <= 72)) problems.size = 'fontSizeRange';
  return problems;
}

// The record the core saves; the fields of the other kind are sent as null.
export function profileInput(form: WtForm, id: string | null): ProfileInput {
  const ssh = form.kind === 'ssh';
  const startingDirectory = form.startingDirectory.trim();
  const fontFace = form.fontFace.trim();
  return {
    id,
    name: form.name.trim(),
    kind: form.kind,
    host: ssh ? form.host : null,
    commandline: ssh ? null : form.commandline.trim(),
    startingDirectory: ssh || startingDirectory === '' ? null : startingDirectory,
    icon: form.icon,
    colorScheme: form.colorScheme,
    tabColor: form.tabColor,
    fontFace: fontFace === '' ? null : fontFace,
    fontSize: readSize(form.sizeText),
  };
}
