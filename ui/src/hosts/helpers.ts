// Pure helpers about hosts that several views share: the metadata rules, the address text, the
// operating-system guess, tile colours, the host search and group names.
import { translate } from '../i18n/lookup';
import { osEntry } from '../lib/osTable';
import { INPUT_LIMITS, charCount, hasControlChar, trimWhiteSpace } from '../lib/textRules';
import type { Phrase } from '../lib/errors';
import type { HostConfig, HostGroup, HostMeta, HostsMeta } from '../lib/types';

export type HostEntry = Pick<HostConfig, 'alias' | 'hostname' | 'port' | 'user' | 'proxyJump' | 'proxyCommand'>;

export const EMPTY_META: HostMeta = { group: null, tags: [], os: null, color: null, terminalTheme: null, notes: '' };

export function hostMetaOf(doc: HostsMeta | null, alias: string): HostMeta {
  return doc && Object.hasOwn(doc.hosts, alias) ? doc.hosts[alias] : EMPTY_META;
}

const { maxCount: MAX_TAGS, maxChars: TAG_LENGTH } = INPUT_LIMITS.hostTags;

// Each tag trimmed; empty and repeated tags dropped. A tag too long is kept whole: cut, it would
// be saved as something the user never typed, so the field shows it and refuses it instead.
export function tagRule(tags: readonly string[]): string[] {
  const kept: string[] = [];
  for (const tag of tags) {
    const trimmed = tag.trim();
    if (trimmed !== '' && !kept.includes(trimmed)) kept.push(trimmed);
  }
  return kept;
}

export type TagsProblem = 'tooLong' | 'controlChar' | 'tooMany';

// What the core refuses in a host's tags, in the order it looks: each tag trimmed, blank ones
// skipped, a long tag or one with a control character refused at once; then too many different
// tags.
export function tagsProblem(tags: readonly string[]): TagsProblem | null {
  const kept = new Set<string>();
  for (const given of tags) {
    const tag = trimWhiteSpace(given);
    if (tag === '') continue;
    if (charCount(tag) > TAG_LENGTH) return 'tooLong';
    if (hasControlChar(tag)) return 'controlChar';
    kept.add(tag);
  }
  return kept.size > MAX_TAGS ? 'tooMany' : null;
}

export function tagsProblemPhrase(problem: TagsProblem): Phrase {
  return { key: `hosts.meta.tagProblems.${problem}`, values: { max: problem === 'tooMany' ? MAX_TAGS : TAG_LENGTH } };
}

export function tagsProblemText(problem: TagsProblem): string {
  const { key, values } = tagsProblemPhrase(problem);
  return translate(key, values);
}

export function parseTags(text: string): string[] {
  return tagRule(text.split(/[,;\n]/));
}

const blankToNull = (value: string | null | undefined): string | null => {
  const trimmed = (value ?? '').trim();
  return trimmed === '' ? null : trimmed;
};

export function normalizeHostMeta(meta: HostMeta): HostMeta {
  return {
    group: blankToNull(meta.group),
    tags: tagRule(meta.tags),
    os: meta.os,
    color: blankToNull(meta.color)?.toLowerCase() ?? null,
    terminalTheme: blankToNull(meta.terminalTheme),
    notes: meta.notes.replace(/\r\n/g, '\n').trim(),
  };
}

export function sameMeta(a: HostMeta, b: HostMeta): boolean {
  const [x, y] = [normalizeHostMeta(a), normalizeHostMeta(b)];
  return (
    x.group === y.group &&
    x.os === y.os &&
    x.color === y.color &&
    x.terminalTheme === y.terminalTheme &&
    x.notes === y.notes &&
    x.tags.length === y.tags.length &&
    x.tags.every((tag, index) => tag === y.tags[index])
  );
}

export function isEmptyMeta(meta: HostMeta): boolean {
  return sameMeta(meta, EMPTY_META);
}

// The address as the user writes it. A port the core could not read from the config comes as 0:
// no port is named for it, since none is known.
export function hostAddress(host: Pick<HostEntry, 'user' | 'hostname' | 'port'>): string {
  const user = host.user ? `${host.user}@` : '';
  const port = host.port === 22 || host.port === 0 ? '' : `:${host.port}`;
  return `${user}${host.hostname}${port}`;
}

export function hostSubtitle(host: HostEntry, meta: HostMeta): string {
  return meta.tags.length > 0 ? meta.tags.join(', ') : hostAddress(host);
}

// A word is not preceded and not followed by a letter a–z; digits and punctuation are
// boundaries.
function word(...words: string[]): RegExp {
  const escaped = words.map((text) => text.replace(/[.*+?^${}()|[\]\\-]/g, '\\$&'));
  return new RegExp(`(?<![a-z])(?:${escaped.join('|')})(?![a-z])`);
}

const contains = (text: string) => (value: string) => value.includes(text);
const matches = (pattern: RegExp) => (value: string) => pattern.test(value);
const either =
  (...tests: ((value: string) => boolean)[]) =>
  (value: string) =>
    tests.some((test) => test(value));

// Amazon Web Services names its public hosts under this domain.
const AWS_DOMAIN = 'amazonaws.com';

const GUESSES: readonly [string, (value: string) => boolean][] = [
  ['aws', either((value) => value === AWS_DOMAIN || value.endsWith(`.${AWS_DOMAIN}`), matches(word('ec2', 'aws')))],
  ['ubuntu', contains('ubuntu')],
  ['debian', contains('debian')],
  ['centos', contains('centos')],
  ['fedora', contains('fedora')],
  ['redhat', matches(word('rhel', 'redhat'))],
  ['arch', matches(word('arch'))],
  ['alpine', contains('alpine')],
  ['suse', matches(word('suse', 'sles', 'opensuse'))],
  ['freebsd', contains('freebsd')],
  ['raspberry', either(contains('raspberry'), matches(word('rpi', 'raspi')))],
  ['docker', either(contains('docker'), matches(word('k8s')))],
  ['windows', matches(word('win', 'windows'))],
  ['macos', matches(word('mac', 'macos', 'macmini', 'mac-mini'))],
];

// Linux and generic are never guessed.
export function guessOs(alias: string, hostname: string): string | null {
  const texts = [alias.toLowerCase(), hostname.toLowerCase()];
  for (const [os, test] of GUESSES) {
    if (texts.some(test)) return os;
  }
  return null;
}

export function effectiveOs(host: HostEntry, meta: HostMeta): string | null {
  return meta.os ?? guessOs(host.alias, host.hostname);
}

// The connect setting the app cannot use yet, which disables every connect action of the host.
export function unsupportedProxy(host: HostEntry): string | null {
  if (host.proxyJump) return 'ProxyJump';
  if (host.proxyCommand) return 'ProxyCommand';
  return null;
}

export function groupName(doc: HostsMeta | null, id: string | null): string | null {
  return (id !== null && doc?.groups.find((group) => group.id === id)?.name) || null;
}

export function filterHosts<H extends HostEntry>(
  hosts: readonly H[],
  doc: HostsMeta | null,
  query: string,
  groupId: string | null = null,
): H[] {
  const needle = query.trim().toLowerCase();
  return hosts.filter((host) => {
    const meta = hostMetaOf(doc, host.alias);
    if (groupId !== null && meta.group !== groupId) return false;
    if (needle === '') return true;
    const texts = [host.alias, host.hostname, host.user ?? '', ...meta.tags, groupName(doc, meta.group) ?? ''];
    return texts.some((text) => text.toLowerCase().includes(needle));
  });
}

const VALID_COLOR = /^#[0-9a-f]{6}$/i;

// The relative luminance of a "#RRGGBB" colour, null for anything that is not one.
export function relativeLuminance(color: string): number | null {
  if (!VALID_COLOR.test(color)) return null;
  const [r, g, b] = [1, 3, 5].map((at) => {
    const v = parseInt(color.slice(at, at + 2), 16) / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// Black or white, whichever reads better on the colour; white for anything that is not one.
export function contrastText(color: string): '#000000' | '#FFFFFF' {
  const luminance = relativeLuminance(color);
  if (luminance === null) return '#FFFFFF';
  return (luminance + 0.05) / 0.05 > 1.05 / (luminance + 0.05) ? '#000000' : '#FFFFFF';
}

// The tile's background: the host's own colour, else its operating system's, else none.
export function tileBackground(host: HostEntry, meta: HostMeta): string | null {
  if (meta.color) return meta.color;
  const os = effectiveOs(host, meta);
  return (os && osEntry(os)?.color) || null;
}

// For every group of the document, how many hosts of the list name it.
export function groupCounts(hosts: readonly HostEntry[], doc: HostsMeta | null): Map<string, number> {
  const counts = new Map<string, number>((doc?.groups ?? []).map((group) => [group.id, 0]));
  for (const host of hosts) {
    const group = hostMetaOf(doc, host.alias).group;
    if (group !== null && counts.has(group)) counts.set(group, counts.get(group)! + 1);
  }
  return counts;
}

// "New group", else the first "New group N" from 2 on that no group bears, in any case.
export function freeGroupName(
  groups: readonly Pick<HostGroup, 'name'>[],
  base = translate('hosts.newGroupName'),
): string {
  const taken = new Set(groups.map((group) => group.name.toLowerCase()));
  if (!taken.has(base.toLowerCase())) return base;
  for (let n = 2; ; n++) {
    const name = `${base} ${n}`;
    if (!taken.has(name.toLowerCase())) return name;
  }
}
