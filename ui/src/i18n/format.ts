// The interface's own message formatter and the number, date and collation functions of the two
// languages. Placeholders and plural choices follow a small fixed grammar: a block that does not
// fit it is shown as written, so a faulty text never breaks a view. Every Intl object is made
// once per language and option set and kept for the page's life, since views format on every
// render.
import { currentLanguage, localeTags, type Language } from './locale';

export type MessageValues = Readonly<Record<string, unknown>>;

const cache = new Map<string, unknown>();

function cached<T>(kind: string, language: Language, options: object | undefined, make: () => T): T {
  const key = `${kind}|${language}|${options ? JSON.stringify(options) : ''}`;
  let made = cache.get(key) as T | undefined;
  if (made === undefined) {
    made = make();
    cache.set(key, made);
  }
  return made;
}

const pluralRules = (language: Language) =>
  cached('plural', language, undefined, () => new Intl.PluralRules(localeTags[language]));

const numberFormat = (language: Language, options?: Intl.NumberFormatOptions) =>
  cached('number', language, options, () => new Intl.NumberFormat(localeTags[language], options));

const dateFormat = (language: Language, options: Intl.DateTimeFormatOptions) =>
  cached('date', language, options, () => new Intl.DateTimeFormat(localeTags[language], options));

const collator = (language: Language, options?: Intl.CollatorOptions) =>
  cached('collator', language, options, () => new Intl.Collator(localeTags[language], options));

// --- Messages ---

const NAME = '[A-Za-z_][A-Za-z0-9_]*';
const PLURAL_HEAD = new RegExp(`^\\s*(${NAME})\\s*,\\s*plural\\s*,`);
const PLAIN = new RegExp(`^\\s*(${NAME})\\s*$`);
const SELECTOR = /\s*(=\d+|zero|one|two|few|many|other)\s*\{/y;

// The index of the "}" that closes the "{" at `open`, counting nested braces, or -1.
function closingBrace(text: string, open: number): number {
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    if (text[i] === '{') depth++;
    else if (text[i] === '}' && --depth === 0) return i;
  }
  return -1;
}

function valueOf(values: MessageValues | undefined, name: string): unknown {
  return values && Object.prototype.hasOwnProperty.call(values, name) ? values[name] : undefined;
}

// The branches of a plural choice, in order, or nothing when the options do not parse.
function pluralBranches(options: string): Map<string, string> | undefined {
  const branches = new Map<string, string>();
  let at = 0;
  while (at < options.length) {
    if (/^\s*$/.test(options.slice(at))) break;
    SELECTOR.lastIndex = at;
    const selector = SELECTOR.exec(options);
    if (!selector) return undefined;
    const open = SELECTOR.lastIndex - 1;
    const close = closingBrace(options, open);
    if (close < 0) return undefined;
    if (!branches.has(selector[1])) branches.set(selector[1], options.slice(open + 1, close));
    at = close + 1;
  }
  return branches.size > 0 ? branches : undefined;
}

function pluralNumber(value: unknown): number | undefined {
  let number: number;
  if (typeof value === 'number') number = value;
  else if (typeof value === 'string' && value.trim() !== '') number = Number(value);
  else return undefined;
  return Number.isFinite(number) ? number : undefined;
}

function pluralChoice(
  language: Language,
  name: string,
  options: string,
  values: MessageValues | undefined,
): string | undefined {
  const branches = pluralBranches(options);
  const count = pluralNumber(valueOf(values, name));
  if (!branches || count === undefined) return undefined;
  const branch =
    branches.get(`=${String(count)}`) ?? branches.get(pluralRules(language).select(count)) ?? branches.get('other');
  if (branch === undefined) return undefined;
  const shown = numberFormat(language, { maximumFractionDigits: 2 }).format(count);
  return formatMessage(language, branch.replaceAll('#', shown), values);
}

// Fills the placeholders "{name}" and plural choices "{name, plural, …}" of a text in a
// language; everything else stays as written. Only the lookup functions call it.
export function formatMessage(language: Language, text: string, values?: MessageValues): string {
  if (!text.includes('{')) return text;
  let out = '';
  let at = 0;
  while (at < text.length) {
    const open = text.indexOf('{', at);
    if (open < 0) break;
    out += text.slice(at, open);
    const close = closingBrace(text, open);
    if (close < 0) {
      at = open;
      break;
    }
    const block = text.slice(open, close + 1);
    const inside = text.slice(open + 1, close);
    const plural = PLURAL_HEAD.exec(inside);
    const plain = plural ? null : PLAIN.exec(inside);
    if (plural) {
      out += pluralChoice(language, plural[1], inside.slice(plural[0].length), values) ?? block;
    } else if (plain) {
      const value = valueOf(values, plain[1]);
      out += value === undefined ? block : String(value);
    } else {
      out += block;
    }
    at = close + 1;
  }
  return out + text.slice(at);
}

// --- Numbers, dates and collation ---

type Moment = number | Date;

const DATE_TIME: Intl.DateTimeFormatOptions = {
  day: '2-digit',
  month: '2-digit',
  year: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
  hourCycle: 'h23',
};
const DATE: Intl.DateTimeFormatOptions = { day: '2-digit', month: '2-digit', year: 'numeric' };
const DAY_MONTH: Intl.DateTimeFormatOptions = { day: '2-digit', month: '2-digit' };
const TIME: Intl.DateTimeFormatOptions = { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' };
const TIME_SECONDS: Intl.DateTimeFormatOptions = {
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
  hourCycle: 'h23',
};
const LONG_DATE: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'long', year: 'numeric' };

export function formatNumber(
  value: number,
  options?: Intl.NumberFormatOptions,
  language: Language = currentLanguage(),
): string {
  return numberFormat(language, options).format(value);
}

export function formatFixed(value: number, digits: number, language: Language = currentLanguage()): string {
  return numberFormat(language, { minimumFractionDigits: digits, maximumFractionDigits: digits }).format(value);
}

// Each date function takes a moment (milliseconds or a Date) and, optionally, a language.
const dateFunction =
  (options: Intl.DateTimeFormatOptions) =>
  (value: Moment, language: Language = currentLanguage()): string =>
    dateFormat(language, options).format(value);

export const formatDateTime = dateFunction(DATE_TIME);
export const formatDate = dateFunction(DATE);
export const formatDayMonth = dateFunction(DAY_MONTH);
export const formatTime = dateFunction(TIME);
export const formatTimeSeconds = dateFunction(TIME_SECONDS);
export const formatLongDate = dateFunction(LONG_DATE);

export function compareText(
  a: string,
  b: string,
  options?: Intl.CollatorOptions,
  language: Language = currentLanguage(),
): number {
  return collator(language, options).compare(a, b);
}
