// The core's text rules, for the checks the page runs before it sends anything: the same white
// space, the same control characters and the same character count, so the page refuses exactly
// what the core would.
import inputLimits from './inputLimits.json';

// The limits the core enforces; its own tests hold it to this file.
export const INPUT_LIMITS = inputLimits;

// Leading and trailing characters with the Unicode White_Space property (not U+FEFF, which
// String.prototype.trim also removes).
export function trimWhiteSpace(text: string): string {
  return text.replace(/^\p{White_Space}+|\p{White_Space}+$/gu, '');
}

// Without trailing characters with the Unicode White_Space property.
export function trimEndWhiteSpace(text: string): string {
  return text.replace(/\p{White_Space}+$/u, '');
}

// U+0000..U+001F and U+007F..U+009F, tab and line feed included.
export function hasControlChar(text: string): boolean {
  // eslint-disable-next-line no-control-regex
  return /[\u0000-\u001f\u007f-\u009f]/.test(text);
}

// Code points, as the core counts characters.
export function charCount(text: string): number {
  return [...text].length;
}
