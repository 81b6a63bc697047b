// The choices of a host's metadata: tile colour, operating system, and the whole metadata form
// that the host editor shows.
import { Check, Server } from 'lucide-react';
import { RadioGroup } from 'radix-ui';
import { useRef, useState } from 'react';

import { useT } from '../i18n/lookup';
import { contrastText, parseTags, tagsProblem, tagsProblemText } from './helpers';
import { OS_TABLE, osEntry } from '../lib/osTable';
import type { HostGroup, HostMeta } from '../lib/types';
import { TERMINAL_THEMES, themeById } from '../themes/options';
import { PageSelect } from '../components/PageSelect';

// The palette, in the order the choice shows it.
export const PALETTE: readonly [string, string][] = [
  ['#E5484D', 'red'],
  ['#F76B15', 'orange'],
  ['#FFC53D', 'yellow'],
  ['#46A758', 'green'],
  ['#12A594', 'teal'],
  ['#00A2C7', 'cyan'],
  ['#0090FF', 'blue'],
  ['#3E63DD', 'indigo'],
  ['#8E4EC6', 'violet'],
  ['#D6409F', 'pink'],
  ['#8B8D98', 'gray'],
];

export const CUSTOM_START = '#3e63dd';

const NONE = 'none';
const CUSTOM = 'custom';

export function osLabel(os: string, t: (key: string) => string): string {
  return osEntry(os)?.label ?? t('hosts.os.generic');
}

// The palette's radio swatches, the chosen one marked; inside a colour choice's radio group.
export function PaletteSwatches({ selected }: { selected: string | null }) {
  const t = useT();
  return PALETTE.map(([color, name]) => (
    <RadioGroup.Item
      key={color}
      value={color}
      className="color-swatch"
      style={{ background: color }}
      title={t(`colors.${name}`)}
      aria-label={t(`colors.${name}`)}
    >
      {selected === color && <Check size={12} color={contrastText(color)} aria-hidden="true" />}
    </RadioGroup.Item>
  ));
}

// No colour, the palette and a custom colour; answers upper-case values or null.
export function ColorChoice({
  value,
  noneLabel,
  label,
  onChange,
}: {
  value: string | null;
  noneLabel: string;
  label: string;
  onChange: (value: string | null) => void;
}) {
  const t = useT();
  const upper = value?.toUpperCase() ?? null;
  const inPalette = PALETTE.some(([color]) => color === upper);
  const selected = upper === null ? NONE : inPalette ? upper : CUSTOM;
  const mark = (color: string) => <Check size={12} color={contrastText(color)} aria-hidden="true" />;
  const picker = useRef<HTMLInputElement>(null);
  return (
    <RadioGroup.Root
      className="color-choice"
      aria-label={label}
      value={selected}
      onValueChange={(next) => {
        // The custom swatch opens the system colour input; its answer is the choice.
        if (next === NONE) onChange(null);
        else if (next !== CUSTOM) onChange(next);
      }}
    >
      <RadioGroup.Item value={NONE} className="color-swatch none" title={noneLabel} aria-label={noneLabel}>
        {selected === NONE && <Check size={12} aria-hidden="true" />}
      </RadioGroup.Item>
      <PaletteSwatches selected={selected} />
      <span className="color-custom">
        <RadioGroup.Item
          value={CUSTOM}
          className={`color-swatch${selected === CUSTOM ? '' : ' rainbow'}`}
          style={selected === CUSTOM ? { background: upper! } : undefined}
          title={t('hosts.meta.customColor')}
          aria-label={t('hosts.meta.customColor')}
          onClick={() => picker.current?.click()}
        >
          {selected === CUSTOM && mark(upper!)}
        </RadioGroup.Item>
        <input
          ref={picker}
          type="color"
          className="color-input"
          tabIndex={-1}
          aria-hidden="true"
          value={(upper ?? CUSTOM_START).toLowerCase()}
          onChange={(event) => onChange(event.target.value.toUpperCase())}
        />
      </span>
    </RadioGroup.Root>
  );
}

// "Automatic" (null) and the sixteen operating systems, each with a small tile in the colour the
// host would get.
export function OsChoice({
  value,
  guess,
  color,
  compact = false,
  onChange,
}: {
  value: string | null;
  guess: string | null;
  color: string | null;
  compact?: boolean;
  onChange: (value: string | null) => void;
}) {
  const t = useT();
  const tile = (os: string | null) => {
    const entry = os ? osEntry(os) : undefined;
    const background = color ?? entry?.color ?? null;
    return (
      <span
        className={`host-tile sm${background ? '' : ' neutral'}`}
        style={background ? { background, color: contrastText(background) } : undefined}
        aria-hidden="true"
      >
        {entry?.mark ?? <Server size={10} />}
      </span>
    );
  };
  return (
    <RadioGroup.Root
      className={`os-choice${compact ? ' compact' : ''}`}
      aria-label={t('hosts.meta.os')}
      value={value ?? 'auto'}
      onValueChange={(next) => onChange(next === 'auto' ? null : next)}
    >
      <RadioGroup.Item value="auto" className="os-option">
        {tile(guess)}
        <span className="os-option-text">
          <span>{t('hosts.meta.auto')}</span>
          <span className="hint">
            {guess ? t('hosts.meta.guessed', { os: osLabel(guess, t) }) : t('hosts.meta.unknown')}
          </span>
        </span>
      </RadioGroup.Item>
      {OS_TABLE.map((entry) => (
        <RadioGroup.Item key={entry.id} value={entry.id} className="os-option">
          {tile(entry.id)}
          <span className="os-option-text">{osLabel(entry.id, t)}</span>
        </RadioGroup.Item>
      ))}
    </RadioGroup.Root>
  );
}

// The metadata editor of the host editor: every change reports the changed fields.
export function HostMetaFields({
  meta,
  groups,
  guess,
  onChange,
}: {
  meta: HostMeta;
  groups: readonly HostGroup[];
  guess: string | null;
  onChange: (change: Partial<HostMeta>) => void;
}) {
  const t = useT();
  const [tagsText, setTagsText] = useState(meta.tags.join(', '));
  const [osOpen, setOsOpen] = useState(false);
  const tagsIssue = tagsProblem(meta.tags);
  const themeKnown = meta.terminalTheme === null || themeById(meta.terminalTheme) !== undefined;
  let osText = t('hosts.meta.osNone');
  if (meta.os) osText = osLabel(meta.os, t);
  else if (guess) osText = t('hosts.meta.osGuessed', { os: osLabel(guess, t) });
  return (
    <div className="meta-fields">
      <label className="field">
        <span className="field-label">{t('hosts.meta.group')}</span>
        <PageSelect
          className="input"
          value={meta.group ?? ''}
          onChange={(event) => onChange({ group: event.target.value || null })}
        >
          <option value="">{t('hosts.meta.noGroup')}</option>
          {groups.map((group) => (
            <option key={group.id} value={group.id}>
              {group.name}
            </option>
          ))}
        </PageSelect>
      </label>
      <label className="field">
        <span className="field-label">{t('hosts.meta.theme')}</span>
        <PageSelect
          className="input"
          value={meta.terminalTheme ?? ''}
          onChange={(event) => onChange({ terminalTheme: event.target.value || null })}
        >
          <option value="">{t('hosts.meta.defaultTheme')}</option>
          {!themeKnown && <option value={meta.terminalTheme!}>{meta.terminalTheme}</option>}
          {TERMINAL_THEMES.map((theme) => (
            <option key={theme.id} value={theme.id}>
              {theme.name}
            </option>
          ))}
        </PageSelect>
      </label>
      {/* The hint and the problem stay outside the label, so they are not read as the field's name. */}
      <div className="field">
        <label className="field">
          <span className="field-label">{t('hosts.meta.tags')}</span>
          <input
            className="input"
            placeholder="prod, db, eu-west"
            value={tagsText}
            aria-invalid={tagsIssue !== null}
            onChange={(event) => {
              setTagsText(event.target.value);
              onChange({ tags: parseTags(event.target.value) });
            }}
            onBlur={() => setTagsText(parseTags(tagsText).join(', '))}
          />
        </label>
        <span className="hint">{t('hosts.meta.tagsHint')}</span>
        {tagsIssue && <span className="error-line">{tagsProblemText(tagsIssue)}</span>}
      </div>
      <div className="field">
        <span className="field-label">{t('hosts.meta.os')}</span>
        <div className="meta-os-line">
          <span>{osText}</span>
          <button type="button" className="link-button" onClick={() => setOsOpen((open) => !open)}>
            {osOpen ? t('hosts.meta.collapse') : t('hosts.meta.choose')}
          </button>
        </div>
        {osOpen && (
          <OsChoice value={meta.os} guess={guess} color={meta.color} compact onChange={(os) => onChange({ os })} />
        )}
      </div>
      <div className="field">
        <span className="field-label">{t('hosts.meta.tileColor')}</span>
        <ColorChoice
          value={meta.color}
          label={t('hosts.meta.tileColor')}
          noneLabel={t('hosts.look.osColor')}
          onChange={(color) => onChange({ color })}
        />
      </div>
      <label className="field">
        <span className="field-label">{t('hosts.meta.notes')}</span>
        <textarea
          className="input"
          rows={3}
          placeholder={t('hosts.meta.notesPlaceholder')}
          value={meta.notes}
          onChange={(event) => onChange({ notes: event.target.value })}
        />
      </label>
    </div>
  );
}
