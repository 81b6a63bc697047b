// A dictionary text with styled parts: values that are texts or numbers go to the formatter,
// any other value (a rendered element: a path, a command, a fingerprint, a name in bold) takes
// the place of its "{name}". The elements are put in through markers that no dictionary text
// holds, so a text value that happens to contain "{name}" is shown as typed.
import { Fragment, type ReactNode } from 'react';

import { type MessageValues } from './format';
import { useT } from './lookup';

export interface RichMessageProps {
  k: string;
  values?: Readonly<Record<string, ReactNode>>;
}

const MARK_OPEN = '\uE000';
const MARK_CLOSE = '\uE001';
const MARKS = /\uE000(\d+)\uE001/g;

export function RichMessage({ k, values = {} }: RichMessageProps) {
  const t = useT();
  const plain: Record<string, unknown> = {};
  const rich: ReactNode[] = [];
  for (const [name, value] of Object.entries(values)) {
    if (typeof value === 'string' || typeof value === 'number') {
      plain[name] = value;
    } else {
      plain[name] = `${MARK_OPEN}${rich.length}${MARK_CLOSE}`;
      rich.push(value);
    }
  }
  const text = t(k, plain as MessageValues);
  if (rich.length === 0) return <>{text}</>;
  const parts: ReactNode[] = [];
  let at = 0;
  for (const match of text.matchAll(MARKS)) {
    if (match.index > at) parts.push(text.slice(at, match.index));
    parts.push(<Fragment key={parts.length}>{rich[Number(match[1])]}</Fragment>);
    at = match.index + match[0].length;
  }
  if (at < text.length) parts.push(text.slice(at));
  return <>{parts}</>;
}
