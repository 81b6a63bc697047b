// The interface's own reading of `~/.ssh/config` and the text edits built on it. Every edit takes
// the whole text and answers a whole new text in which only the lines it concerns differ: the
// user's comments, unknown directives, letter case, indentation, separators and quoting survive
// byte for byte. Include, Match evaluation and tokens are left to the core, which reads the file
// again when it connects.

export type BlockKind = 'global' | 'host' | 'match';

export interface ConfigDirective {
  line: number;
  /** The keyword in lower case. */
  key: string;
  /** The keyword as written. */
  rawKey: string;
  args: string[];
}

export interface ConfigBlock {
  kind: BlockKind;
  patterns: string[];
  /** The Host or Match line; -1 for the global block. */
  header: number;
  /** First line, with the comment lines attached above the header. */
  start: number;
  /** The last directive line, the header when there is none; -1 for an empty global block. */
  end: number;
  directives: ConfigDirective[];
}

export interface ParsedConfig {
  lines: string[];
  blocks: ConfigBlock[];
}

export interface LineTokens {
  rawKey: string;
  args: string[];
  indent: string;
  separator: string;
}

export type EffectiveValue =
  { kind: 'own' | 'none' } | { kind: 'inherited' | 'overridden'; from: number; line: number; value: string };

export interface OtherValue {
  from: number;
  line: number;
  value: string;
}

/** The names of the problems the form's checks find; the texts are `config.problems.<name>`. */
export type ConfigProblem =
  | 'quotes'
  | 'spaces'
  | 'port'
  | 'integer'
  | 'patternsEmpty'
  | 'patternsQuotes'
  | 'onlyNegations'
  | 'keyEmpty'
  | 'keyLatin'
  | 'keyHostMatch'
  | 'newlines';

export const ownFieldKeys: ReadonlySet<string> = new Set([
  'hostname',
  'user',
  'port',
  'identityfile',
  'identitiesonly',
  'addkeystoagent',
  'forwardagent',
  'proxyjump',
  'serveraliveinterval',
  'serveralivecountmax',
  'connecttimeout',
]);

export const multiValueKeys: ReadonlySet<string> = new Set([
  'identityfile',
  'certificatefile',
  'localforward',
  'remoteforward',
  'dynamicforward',
  'sendenv',
  'setenv',
]);

// Known keys in the order the form inserts them, written in this letter case: the order the form
// shows its fields in.
const KEY_ORDER = [
  'HostName',
  'Port',
  'User',
  'IdentityFile',
  'IdentitiesOnly',
  'AddKeysToAgent',
  'ForwardAgent',
  'ProxyJump',
  'ProxyCommand',
  'ServerAliveInterval',
  'ServerAliveCountMax',
  'ConnectTimeout',
];
const KEY_RANK = new Map(KEY_ORDER.map((k, i) => [k.toLowerCase(), i]));
const KEY_CASE = new Map([['host', 'Host'], ...KEY_ORDER.map((k) => [k.toLowerCase(), k] as [string, string])]);

const DEFAULT_INDENT = '    ';

const isBlank = (line: string) => line.trim() === '';
const isComment = (line: string) => line.trim().startsWith('#');
const rank = (key: string) => KEY_RANK.get(key) ?? Number.POSITIVE_INFINITY;

/** The arguments of a value the user types: double quotes group and vanish. */
export function splitArgs(text: string): string[] {
  const args: string[] = [];
  let current = '';
  let begun = false;
  let quoted = false;
  for (const ch of text) {
    if (ch === '"') {
      quoted = !quoted;
      begun = true;
    } else if (!quoted && /\s/.test(ch)) {
      if (begun) args.push(current);
      current = '';
      begun = false;
    } else {
      current += ch;
      begun = true;
    }
  }
  if (begun) args.push(current);
  return args;
}

/**
 * The arguments of a line's value as ssh splits them: quotes of both kinds group and vanish, a
 * backslash escapes a quote, a backslash and, outside quotes, a space, and "#" at a word's start
 * ends the line. Null for a quote left open, over which ssh refuses the whole file.
 */
export function sshSplitArgs(text: string): string[] | null {
  const args: string[] = [];
  let at = 0;
  while (at < text.length) {
    if (text[at] === ' ' || text[at] === '\t') {
      at++;
      continue;
    }
    if (text[at] === '#') break;
    let word = '';
    let quote = '';
    for (; at < text.length; at++) {
      const ch = text[at];
      if (ch === '\\' && at + 1 < text.length) {
        const next = text[at + 1];
        if (next === "'" || next === '"' || next === '\\' || (quote === '' && next === ' ')) at++;
        word += text[at];
      } else if (quote === '' && (ch === ' ' || ch === '\t')) {
        break;
      } else if (quote === '' && (ch === '"' || ch === "'")) {
        quote = ch;
      } else if (quote !== '' && ch === quote) {
        quote = '';
      } else {
        word += ch;
      }
    }
    if (quote !== '') return null;
    args.push(word);
  }
  return args;
}

const blankWords = (text: string) => text.split(/[ \t]+/).filter((w) => w !== '');

// A value's words as ssh reads them, so that the form shows the value ssh uses. ssh takes a
// ProxyCommand from the text as written (the shell reads its quotes) and a ProxyJump up to its
// first blank or "#"; a value whose quote is left open, which ssh refuses, is shown as written.
function valueArgs(key: string, value: string): string[] {
  if (key === 'proxycommand' || key === 'proxyjump') {
    const text = value.replace(/^[ \t=]+/, '');
    if (key === 'proxycommand') return blankWords(text);
    const jump = text.split(/[ \t#]/)[0];
    return jump === '' ? [] : [jump];
  }
  return sshSplitArgs(value) ?? blankWords(value);
}

export function tokenizeConfigLine(line: string): LineTokens | null {
  const trimmed = line.trim();
  if (trimmed === '' || trimmed.startsWith('#')) return null;
  const indent = /^\s*/.exec(line)![0];
  const rawKey = /^[^\s=]*/.exec(trimmed)![0];
  const rest = trimmed.slice(rawKey.length);
  const separator = /^\s*(?:=\s*)?/.exec(rest)![0];
  return { rawKey, args: valueArgs(rawKey.toLowerCase(), rest.slice(separator.length)), indent, separator };
}

export function joinArgs(args: readonly string[]): string {
  return args.map((a) => (a === '' || /\s/.test(a) ? `"${a}"` : a)).join(' ');
}

export function parseSshConfig(text: string): ParsedConfig {
  const lines = text.split('\n');
  let current: ConfigBlock = { kind: 'global', patterns: [], header: -1, start: 0, end: -1, directives: [] };
  const blocks = [current];
  lines.forEach((line, index) => {
    const tokens = tokenizeConfigLine(line);
    if (!tokens) return;
    const key = tokens.rawKey.toLowerCase();
    if (key === 'host' || key === 'match') {
      let start = index;
      while (start > 0 && start - 1 > current.end && isComment(lines[start - 1])) start--;
      current = { kind: key, patterns: tokens.args, header: index, start, end: index, directives: [] };
      blocks.push(current);
    } else {
      current.directives.push({ line: index, key, rawKey: tokens.rawKey, args: tokens.args });
      current.end = index;
    }
  });
  return { lines, blocks };
}

function globMatch(pattern: string, name: string): boolean {
  const source = [...pattern]
    .map((ch) => (ch === '*' ? '.*' : ch === '?' ? '.' : ch.replace(/[\\^$.|+()[\]{}]/g, '\\$&')))
    .join('');
  return new RegExp(`^${source}$`, 'isu').test(name);
}

export function matchHostPatterns(patterns: readonly string[], name: string): boolean {
  let positive = false;
  for (const pattern of patterns) {
    if (pattern.startsWith('!')) {
      if (globMatch(pattern.slice(1), name)) return false;
    } else if (globMatch(pattern, name)) {
      positive = true;
    }
  }
  return positive;
}

export function isConcreteName(pattern: string): boolean {
  return !pattern.startsWith('!') && !pattern.includes('*') && !pattern.includes('?');
}

export function concreteNames(block: ConfigBlock): string[] {
  return block.kind === 'host' ? block.patterns.filter(isConcreteName) : [];
}

function applies(block: ConfigBlock, name: string): boolean {
  return block.kind === 'global' || (block.kind === 'host' && matchHostPatterns(block.patterns, name));
}

const valued = (block: ConfigBlock, key: string) => block.directives.filter((d) => d.key === key && d.args.length > 0);

export function effectiveValue(parsed: ParsedConfig, index: number, key: string): EffectiveValue {
  const lower = key.toLowerCase();
  const block = parsed.blocks[index];
  const hasOwn = valued(block, lower).length > 0;
  const plain: EffectiveValue = { kind: hasOwn ? 'own' : 'none' };
  const name = concreteNames(block)[0];
  if (name === undefined || multiValueKeys.has(lower)) return plain;
  for (let i = 0; i < parsed.blocks.length; i++) {
    const other = parsed.blocks[i];
    if (!applies(other, name)) continue;
    const first = valued(other, lower)[0];
    if (!first) continue;
    if (i === index) return { kind: 'own' };
    return { kind: hasOwn ? 'overridden' : 'inherited', from: i, line: first.line, value: joinArgs(first.args) };
  }
  return plain;
}

export function otherValues(parsed: ParsedConfig, index: number, key: string): OtherValue[] {
  const lower = key.toLowerCase();
  const name = concreteNames(parsed.blocks[index])[0];
  if (name === undefined) return [];
  return parsed.blocks.flatMap((block, i) =>
    i === index || !applies(block, name)
      ? []
      : valued(block, lower).map((d) => ({ from: i, line: d.line, value: joinArgs(d.args) })),
  );
}

// ---- Edits -------------------------------------------------------------------------------------

// A file written with CRLF throughout is edited as LF and written back as CRLF, so that new lines
// take the file's line ends. In a mixed file each rewritten line keeps its own CR.
function withLineEnds<R extends { text: string }>(text: string, edit: (lfText: string) => R): R {
  const lfCount = text.split('\n').length - 1;
  const crlfCount = text.split('\r\n').length - 1;
  if (lfCount === 0 || crlfCount !== lfCount) return edit(text);
  const result = edit(text.replace(/\r\n/g, '\n'));
  return { ...result, text: result.text.replace(/\n/g, '\r\n') };
}

function editText(text: string, edit: (parsed: ParsedConfig) => string[] | null): string {
  return withLineEnds(text, (lf) => {
    const parsed = parseSshConfig(lf);
    const lines = edit(parsed);
    return { text: lines ? lines.join('\n') : lf };
  }).text;
}

function formatLine(indent: string, key: string, separator: string, args: readonly string[]): string {
  const joined = joinArgs(args);
  return joined === '' ? indent + key : indent + key + (separator === '' ? ' ' : separator) + joined;
}

// Rewrites a directive line with new arguments, keeping its indent, keyword, separator and CR.
function rewriteLine(line: string, args: readonly string[]): string {
  const tokens = tokenizeConfigLine(line);
  if (!tokens) return line;
  const cr = line.endsWith('\r') ? '\r' : '';
  return formatLine(tokens.indent, tokens.rawKey, tokens.separator, args) + cr;
}

function usualIndent(parsed: ParsedConfig): string {
  for (const block of parsed.blocks.slice(1)) {
    const first = block.directives[0];
    if (!first) continue;
    const indent = tokenizeConfigLine(parsed.lines[first.line])!.indent;
    if (indent !== '') return indent;
  }
  return DEFAULT_INDENT;
}

function blockIndent(parsed: ParsedConfig, index: number): string {
  const block = parsed.blocks[index];
  if (block.kind === 'global') return '';
  const first = block.directives[0];
  return first ? tokenizeConfigLine(parsed.lines[first.line])!.indent : usualIndent(parsed);
}

const headerText = (parsed: ParsedConfig, block: ConfigBlock) =>
  block.header >= 0 ? parsed.lines[block.header] : null;
const withoutCr = (line: string) => (line.endsWith('\r') ? line.slice(0, -1) : line);

// The block of the file as read that the draft's block `index` stands for: the same place while
// no block was added or removed, else the block with the same header line.
function blockInOriginal(parsed: ParsedConfig, index: number, original: ParsedConfig): ConfigBlock | undefined {
  const block = parsed.blocks[index];
  const same = original.blocks[index];
  if (same?.kind === block.kind && original.blocks.length === parsed.blocks.length) return same;
  const header = headerText(parsed, block);
  return original.blocks.find((b) => b.kind === block.kind && headerText(original, b) === header);
}

// Where a directive of `key` goes back into the draft's block when the file as read has it there
// (its field was emptied, then filled again): after the last of the lines above it in the file
// that the draft's block still holds unchanged, in their order; right at the block's top when
// none is. Null when the file's block has no such directive.
function placeInOriginal(parsed: ParsedConfig, index: number, key: string, original: ParsedConfig): number | null {
  const reference = blockInOriginal(parsed, index, original);
  const first = reference?.directives.find((d) => d.key === key);
  if (!reference || !first) return null;
  const block = parsed.blocks[index];
  const top = block.header + 1;
  const last = Math.max(block.end, block.header);
  let at = top;
  let next = top;
  for (let line = reference.header + 1; line < first.line; line++) {
    const wanted = withoutCr(original.lines[line]);
    for (let j = next; j <= last; j++) {
      if (withoutCr(parsed.lines[j]) === wanted) {
        at = j + 1;
        next = j + 1;
        break;
      }
    }
  }
  return at;
}

/**
 * The index at which a new directive of `key` goes into the block: where the file as read
 * (`original`) has it, when given and it does, else by the insertion order of keys.
 */
function insertionIndex(parsed: ParsedConfig, index: number, key: string, original?: ParsedConfig): number {
  const block = parsed.blocks[index];
  const same = block.directives.filter((d) => d.key === key);
  if (same.length > 0) return same[same.length - 1].line + 1;
  const kept = original ? placeInOriginal(parsed, index, key, original) : null;
  if (kept !== null) return kept;
  const before = block.directives.filter((d) => rank(d.key) <= rank(key));
  if (before.length > 0) return before[before.length - 1].line + 1;
  if (block.header >= 0) return block.header + 1;
  return block.directives[0]?.line ?? 0;
}

/**
 * `original` is the text of the file as read: a directive the block no longer holds but the file
 * has goes back where it stood there, so that emptying a field and filling it again changes no
 * other line.
 */
export function setDirectiveValues(
  text: string,
  index: number,
  key: string,
  values: readonly string[][],
  original?: string,
): string {
  const lower = key.toLowerCase();
  return editText(text, (parsed) => {
    const block = parsed.blocks[index];
    if (!block) return null;
    const existing = block.directives.filter((d) => d.key === lower);
    const replaced = new Map<number, string | null>();
    existing.forEach((d, i) =>
      replaced.set(d.line, i < values.length ? rewriteLine(parsed.lines[d.line], values[i]) : null),
    );
    const rawKey = existing[0]?.rawKey ?? KEY_CASE.get(lower) ?? key;
    const indent = blockIndent(parsed, index);
    const added = values.slice(existing.length).map((args) => formatLine(indent, rawKey, ' ', args));
    const at = insertionIndex(parsed, index, lower, original === undefined ? undefined : parseSshConfig(original));
    const out: string[] = [];
    parsed.lines.forEach((line, i) => {
      if (i === at) out.push(...added);
      const next = replaced.has(i) ? replaced.get(i) : line;
      if (next !== null && next !== undefined) out.push(next);
    });
    if (at >= parsed.lines.length) out.push(...added);
    return out;
  });
}

export function setDirectiveValue(text: string, index: number, key: string, value: string, original?: string): string {
  const trimmed = value.trim();
  return setDirectiveValues(text, index, key, trimmed === '' ? [] : [[trimmed]], original);
}

export function rewriteDirectiveLine(text: string, line: number, value: string): string {
  return editText(text, (parsed) => {
    if (line < 0 || line >= parsed.lines.length) return null;
    const lines = parsed.lines.slice();
    lines[line] = rewriteLine(lines[line], splitArgs(value));
    return lines;
  });
}

export function deleteConfigLine(text: string, line: number): string {
  return editText(text, (parsed) => {
    if (line < 0 || line >= parsed.lines.length) return null;
    const lines = parsed.lines.slice();
    lines.splice(line, 1);
    return lines;
  });
}

export function appendDirective(text: string, index: number, key: string, value: string): string {
  return editText(text, (parsed) => {
    const block = parsed.blocks[index];
    if (!block) return null;
    const last = block.directives[block.directives.length - 1];
    const at = (last ? last.line : block.header) + 1;
    const lines = parsed.lines.slice();
    lines.splice(at, 0, formatLine(blockIndent(parsed, index), key.trim(), ' ', splitArgs(value)));
    return lines;
  });
}

export function setBlockPatterns(text: string, index: number, patterns: readonly string[]): string {
  return editText(text, (parsed) => {
    const block = parsed.blocks[index];
    if (block?.kind !== 'host') return null;
    const lines = parsed.lines.slice();
    lines[block.header] = rewriteLine(lines[block.header], patterns);
    return lines;
  });
}

export function addHostBlock(text: string, patterns: readonly string[]): { text: string; index: number } {
  return withLineEnds(text, (lf) => {
    const parsed = parseSshConfig(lf);
    const header = `Host ${joinArgs(patterns)}`;
    const lastIndex = parsed.blocks.length - 1;
    const last = parsed.blocks[lastIndex];
    const lines = parsed.lines.slice();
    if (last.kind === 'host' && last.patterns.length === 1 && last.patterns[0] === '*') {
      const before = last.start > 0 && !isBlank(lines[last.start - 1]) ? [''] : [];
      lines.splice(last.start, 0, ...before, header, '');
      return { text: lines.join('\n'), index: lastIndex };
    }
    while (lines.length > 0 && isBlank(lines[lines.length - 1])) lines.pop();
    const out = lines.length > 0 ? [...lines, '', header] : [header];
    return { text: `${out.join('\n')}\n`, index: parsed.blocks.length };
  });
}

/** The last line of a block with the indented comment lines that follow its last directive. */
export function extendedEnd(parsed: ParsedConfig, index: number): number {
  let end = parsed.blocks[index].end;
  if (end < 0) return end;
  while (end + 1 < parsed.lines.length && isComment(parsed.lines[end + 1]) && /^\s/.test(parsed.lines[end + 1])) end++;
  return end;
}

export function deleteConfigBlock(text: string, index: number): string {
  return editText(text, (parsed) => {
    const block = parsed.blocks[index];
    if (index === 0 || !block) return null;
    const lines = parsed.lines.slice();
    const seam = block.start;
    lines.splice(seam, extendedEnd(parsed, index) - seam + 1);
    while (seam > 0 && seam < lines.length && isBlank(lines[seam]) && isBlank(lines[seam - 1])) lines.splice(seam, 1);
    if (seam === 0) while (lines.length > 1 && isBlank(lines[0])) lines.shift();
    while (lines.length > 1 && isBlank(lines[lines.length - 1]) && isBlank(lines[lines.length - 2])) lines.pop();
    return lines;
  });
}

export function duplicateConfigBlock(
  text: string,
  index: number,
  patterns: readonly string[],
): { text: string; index: number } {
  return withLineEnds(text, (lf) => {
    const parsed = parseSshConfig(lf);
    const block = parsed.blocks[index];
    if (block?.kind !== 'host') return { text: lf, index };
    const end = extendedEnd(parsed, index);
    const copy = parsed.lines.slice(block.header, end + 1);
    copy[0] = rewriteLine(copy[0], patterns);
    const following = parsed.lines[end + 1];
    const after = following !== undefined && !isBlank(following) ? [''] : [];
    const lines = parsed.lines.slice();
    lines.splice(end + 1, 0, '', ...copy, ...after);
    return { text: lines.join('\n'), index: index + 1 };
  });
}

export function blockText(parsed: ParsedConfig, index: number): string {
  const block = parsed.blocks[index];
  const first = block.kind === 'global' ? (block.directives[0]?.line ?? -1) : block.start;
  const end = extendedEnd(parsed, index);
  if (first < 0 || end < first) return '';
  return parsed.lines.slice(first, end + 1).join('\n');
}

export function freeAlias(parsed: ParsedConfig, base: string): string {
  const taken = new Set(parsed.blocks.filter((b) => b.kind === 'host').flatMap((b) => b.patterns));
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) if (!taken.has(`${base}-${n}`)) return `${base}-${n}`;
}

/** The name the editor gives a copy of a block. */
export function copyAlias(parsed: ParsedConfig, index: number): string {
  return freeAlias(parsed, `${concreteNames(parsed.blocks[index])[0] ?? 'host'}-copy`);
}

// ---- Checks of the form -------------------------------------------------------------------------

export function checkConfigValue(key: string, value: string): ConfigProblem | null {
  const lower = key.toLowerCase();
  const v = value.trim();
  if (v === '') return null;
  // ssh takes a quote of either kind as quoting: '' is an empty value to it, as "" is, and one
  // apostrophe left open makes it refuse the whole file.
  if (/["'\r\n]/.test(v)) return 'quotes';
  if ((lower === 'hostname' || lower === 'proxyjump') && /\s/.test(v)) return 'spaces';
  if (lower === 'port' && (!/^\d+$/.test(v) || Number(v) < 1 || Number(v) > 65535)) return 'port';
  if (['serveraliveinterval', 'serveralivecountmax', 'connecttimeout'].includes(lower) && !/^\d+$/.test(v))
    return 'integer';
  return null;
}

export function checkPatterns(text: string): ConfigProblem | null {
  const words = text.split(/\s+/).filter((w) => w !== '');
  if (words.length === 0) return 'patternsEmpty';
  if (/["'#]/.test(text)) return 'patternsQuotes';
  if (words.every((w) => w.startsWith('!'))) return 'onlyNegations';
  return null;
}

export function checkDirectiveKey(key: string): ConfigProblem | null {
  const k = key.trim();
  if (k === '') return 'keyEmpty';
  if (!/^[A-Za-z][A-Za-z0-9]*$/.test(k)) return 'keyLatin';
  if (k.toLowerCase() === 'host' || k.toLowerCase() === 'match') return 'keyHostMatch';
  return null;
}

/** A value of "Other parameters" is refused when it would break the line. */
export function checkOtherValue(value: string): ConfigProblem | null {
  return /[\r\n]/.test(value) ? 'newlines' : null;
}
