// The icon field of the profile editor: the current icon, a popover with the picker (made only
// while it is open, so the emoji data loads on the first opening) and the recent icons.
import { Smile } from 'lucide-react';
import { Popover } from 'radix-ui';
import { useState } from 'react';

import { Overlay } from '../components/Overlay';
import { useT } from '../i18n/lookup';
import { readJsonPref, writeJsonPref } from '../lib/prefs';
import { EmojiPicker } from './EmojiPicker';

export const RECENT_EMOJI_KEY = 'wt.recentEmoji';
export const RECENT_LIMIT = 18;

export function readRecent(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
}

// The picked icon first, without another copy of it, at most the limit.
export function withRecent(recent: readonly string[], value: string): string[] {
  return [value, ...recent.filter((item) => item !== value)].slice(0, RECENT_LIMIT);
}

export function EmojiButton({ value, change }: { value: string | null; change: (value: string | null) => void }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const [recent, setRecent] = useState(() => readRecent(readJsonPref(RECENT_EMOJI_KEY)));
  const pick = (icon: string) => {
    const next = withRecent(recent, icon);
    setRecent(next);
    writeJsonPref(RECENT_EMOJI_KEY, next);
    change(icon);
    setOpen(false);
  };
  return (
    <span className="emoji-button">
      <Popover.Root open={open} onOpenChange={setOpen}>
        <Popover.Trigger
          className="button secondary"
          aria-label={value ? t('wt.emoji.iconLabel', { icon: value }) : t('wt.emoji.chooseIcon')}
        >
          {value ? <span className="emoji-current">{value}</span> : <Smile size={14} aria-hidden="true" />}
          {value ? t('wt.emoji.change') : t('wt.emoji.choose')}
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content className="popover emoji-popover" align="start">
            <Overlay />
            <EmojiPicker recent={recent} pick={pick} />
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      {value && (
        <button type="button" className="button ghost small" onClick={() => change(null)}>
          {t('wt.emoji.noIcon')}
        </button>
      )}
    </span>
  );
}
