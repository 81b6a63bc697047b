// The dialog that creates or changes one Windows Terminal profile: what it runs, its menu name,
// icon, colour scheme, tab colour and font, with a live preview of the tab. The core checks
// every field when it saves; the form catches only what the user can fix before sending.
import { Check, Loader2 } from 'lucide-react';
import { Dialog, RadioGroup } from 'radix-ui';
import { useState, type FormEvent, type ReactNode } from 'react';

import { DialogCancel, DialogFrame } from '../components/DialogFrame';
import { ErrorLine } from '../components/ErrorLine';
import { useT } from '../i18n/lookup';
import { errorPhrase, type ErrorPhrase } from '../lib/errors';
import { isSaveKey, useSaveGuard } from '../lib/saveGuard';
import type { HostEntry } from '../hosts/helpers';
import type { SchemeEntry } from '../lib/types';
import { useHostList } from '../hosts/store';
import { PALETTE, PaletteSwatches } from '../hosts/MetaFields';
import { EmojiButton } from './EmojiButton';
import {
  DEFAULT_FONT,
  FONT_SUGGESTIONS,
  formProblems,
  NAME_LIMIT,
  PRESETS,
  profileInput,
  readSize,
  sizeTyped,
  startingForm,
  withoutLineBreaks,
  type WtForm,
} from './form';
import { ProfilePreview, SchemeSwatch } from './profileLook';
import { closeWtEditor, saveWtProfile, useWtStore, type WtEditorRequest } from './store';
import { PageSelect } from '../components/PageSelect';
import { matchesQuery, SearchField } from '../components/SearchField';
import { formatNumber } from '../i18n/format';

const NO_HOSTS: readonly HostEntry[] = [];
// Past this many hosts the host choice is searched and lists this many of the matches: a list of
// thousands took seconds to open and to answer each key.
export const HOST_CHOICE_LIMIT = 100;
const CUSTOM_START = '#5E6AD2';
const HEX_COLOR = /^#[0-9a-f]{6}$/i;
const SOURCES: readonly [SchemeEntry['source'], string | null][] = [
  ['pel', 'wt.editor.sourceApp'],
  ['builtin', null],
  ['user', 'wt.editor.sourceUser'],
];

function hostOption(host: HostEntry): string {
  const port = host.port === 22 ? '' : `:${host.port}`;
  return `${host.alias} — ${host.user ? `${host.user}@` : ''}${host.hostname}${port}`;
}

// No colour, the eleven palette colours and a custom colour from the system colour input.
export function TabColorChoice({
  value,
  change,
  name,
}: {
  value: string | null;
  change: (value: string | null) => void;
  name: string;
}) {
  const t = useT();
  const inPalette = value !== null && PALETTE.some(([color]) => color === value);
  const custom = value !== null && !inPalette;
  return (
    <RadioGroup.Root
      className="color-choice"
      aria-label={name}
      value={value === null ? 'none' : inPalette ? value : 'custom'}
      onValueChange={(next) => {
        if (next === 'none') change(null);
        else if (next !== 'custom') change(next);
      }}
    >
      <RadioGroup.Item
        value="none"
        className="color-swatch none"
        title={t('wt.editor.noColor')}
        aria-label={t('wt.editor.noColor')}
      >
        {value === null && <Check size={12} aria-hidden="true" />}
      </RadioGroup.Item>
      <PaletteSwatches selected={value} />
      <label
        className={`color-swatch color-custom-tab${custom ? ' ring' : ' rainbow'}`}
        style={custom ? { background: value } : undefined}
        title={custom ? t('wt.editor.customColorValue', { value }) : t('wt.editor.customColor')}
      >
        <input
          type="color"
          className="color-input"
          aria-label={custom ? t('wt.editor.customColorValue', { value }) : t('wt.editor.customColor')}
          value={(custom ? value : CUSTOM_START).toLowerCase()}
          onChange={(event) => change(HEX_COLOR.test(event.target.value) ? event.target.value.toUpperCase() : null)}
        />
        {custom && <span className="sr-only">{t('wt.editor.selected')}</span>}
      </label>
    </RadioGroup.Root>
  );
}

function Field({ label, htmlFor, children }: { label: string; htmlFor?: string; children: ReactNode }) {
  return (
    <div className="field">
      <label className="field-label" htmlFor={htmlFor}>
        {label}
      </label>
      {children}
    </div>
  );
}

function EditorDialog({ request }: { request: WtEditorRequest }) {
  const t = useT();
  const hosts = useHostList((state) => state.hosts?.hosts ?? NO_HOSTS);
  const data = useWtStore((state) => state.data);
  const [form, setForm] = useState<WtForm>(() => startingForm(request, hosts));
  const [initialForm] = useState(form);
  const [submitted, setSubmitted] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ErrorPhrase | null>(null);
  const editing = request.profile !== null;
  const problems = formProblems(form);
  const blocked = Object.keys(problems).length > 0;
  const set = (change: Partial<WtForm>) => setForm((current) => ({ ...current, ...change }));
  const renameUntyped = (name: string) => (form.nameTyped ? {} : { name });
  const schemes = data?.schemes ?? [];
  const chosenScheme = schemes.find((entry) => entry.name === form.colorScheme) ?? null;
  const chosenHost = hosts.find((host) => host.alias === form.host);
  const hostListed = chosenHost !== undefined;
  const [hostQuery, setHostQuery] = useState('');
  const hostsSearched = hosts.length > HOST_CHOICE_LIMIT;
  const matchingHosts = hostsSearched
    ? hosts.filter((host) => matchesQuery(hostQuery, [host.alias, host.hostname]))
    : hosts;
  const offeredHosts = matchingHosts.slice(0, HOST_CHOICE_LIMIT);
  // The chosen host stays among the choices whatever the search finds.
  if (chosenHost !== undefined && !offeredHosts.includes(chosenHost)) offeredHosts.unshift(chosenHost);

  const checked = useSaveGuard<HTMLFormElement>();
  const save = async () => {
    setSubmitted(true);
    if (blocked) checked.focusOnceShown();
    if (blocked || busy) return;
    setError(null);
    setBusy(true);
    try {
      await saveWtProfile(profileInput(form, request.profile?.id ?? null));
      closeWtEditor();
    } catch (rejection) {
      setError(errorPhrase(rejection));
      setBusy(false);
    }
  };
  const submit = (event: FormEvent) => {
    event.preventDefault();
    checked.guard(() => void save());
  };
  const shows = (key: keyof typeof problems, show = submitted) => show && problems[key] !== undefined;
  const problem = (key: keyof typeof problems, show = submitted) =>
    show && problems[key] ? (
      <p className="field-error" role="alert">
        {t(`wt.editor.${problems[key]}`, { count: NAME_LIMIT })}
      </p>
    ) : null;

  let hostLine: ReactNode;
  if (submitted && problems.host) hostLine = problem('host');
  else if (form.host !== '' && !hostListed && hosts.length > 0)
    hostLine = <p className="hint warn">{t('wt.editor.hostGone', { host: form.host })}</p>;
  else hostLine = <p className="hint">{t('wt.editor.hostHint')}</p>;

  const presetLabel = (label: string | null) => label ?? t('wt.editor.presetCmd');

  return (
    <DialogFrame
      className="wt-editor"
      data-dialog="wt-editor"
      busy={busy}
      dirty={JSON.stringify(form) !== JSON.stringify(initialForm)}
      onClose={closeWtEditor}
    >
      <form
        ref={checked.scope}
        onSubmit={submit}
        noValidate
        onKeyDown={(event) => {
          if (!isSaveKey(event)) return;
          event.preventDefault();
          event.currentTarget.requestSubmit();
        }}
      >
        <Dialog.Title className="dialog-title">
          {editing ? t('wt.editor.titleEdit', { name: request.profile!.name }) : t('wt.editor.titleNew')}
        </Dialog.Title>
        <Dialog.Description className="dialog-text">{t('wt.editor.description')}</Dialog.Description>
        <div className="wt-editor-columns">
          <div className="wt-editor-form">
            <fieldset className="field wt-kind-field">
              <legend className="field-label">{t('wt.editor.whatToRun')}</legend>
              <RadioGroup.Root
                className="wt-kind"
                value={form.kind}
                onValueChange={(kind) => set({ kind: kind as WtForm['kind'] })}
              >
                {(['ssh', 'command'] as const).map((kind) => (
                  <RadioGroup.Item key={kind} value={kind} className="wt-kind-choice">
                    <strong>{t(kind === 'ssh' ? 'wt.editor.sshHost' : 'wt.editor.command')}</strong>
                    <span className="hint">
                      {t(kind === 'ssh' ? 'wt.editor.sshHostHint' : 'wt.editor.commandHint')}
                    </span>
                  </RadioGroup.Item>
                ))}
              </RadioGroup.Root>
            </fieldset>
            {form.kind === 'ssh' ? (
              <Field label={t('wt.editor.host')} htmlFor="wt-host">
                {hostsSearched && (
                  <>
                    <SearchField
                      label={t('wt.editor.hostsSearch')}
                      placeholder={t('wt.editor.hostsSearch')}
                      value={hostQuery}
                      onChange={setHostQuery}
                    />
                    <p className="hint">
                      {matchingHosts.length > HOST_CHOICE_LIMIT
                        ? t('wt.editor.hostsShown', {
                            shown: formatNumber(HOST_CHOICE_LIMIT),
                            total: formatNumber(matchingHosts.length),
                          })
                        : t('wt.editor.hostsAllShown', { count: matchingHosts.length })}
                    </p>
                  </>
                )}
                <PageSelect
                  id="wt-host"
                  className="input"
                  value={form.host}
                  aria-invalid={shows('host')}
                  onChange={(event) => set({ host: event.target.value, ...renameUntyped(event.target.value) })}
                >
                  {!hostListed && <option value={form.host}>{form.host || t('wt.editor.choose')}</option>}
                  {offeredHosts.map((host) => (
                    <option key={host.alias} value={host.alias}>
                      {hostOption(host)}
                    </option>
                  ))}
                </PageSelect>
                {hostLine}
                {data && data.sshPath === null && <p className="hint warn">{t('wt.editor.noOpenSsh')}</p>}
              </Field>
            ) : (
              <>
                <Field label={t('wt.editor.command')} htmlFor="wt-command">
                  <input
                    id="wt-command"
                    className="input mono"
                    value={form.commandline}
                    aria-invalid={shows('command')}
                    onChange={(event) => set({ commandline: withoutLineBreaks(event.target.value) })}
                  />
                  <div className="wt-presets">
                    {PRESETS.map(([label, line]) => (
                      <button
                        key={line}
                        type="button"
                        className="button ghost small"
                        aria-pressed={form.commandline === line}
                        onClick={() => set({ commandline: line, ...renameUntyped(presetLabel(label)) })}
                      >
                        {presetLabel(label)}
                      </button>
                    ))}
                  </div>
                  {problem('command')}
                </Field>
                <Field label={t('wt.editor.startDir')} htmlFor="wt-start">
                  <input
                    id="wt-start"
                    className="input mono"
                    placeholder="%USERPROFILE%"
                    value={form.startingDirectory}
                    onChange={(event) => set({ startingDirectory: withoutLineBreaks(event.target.value) })}
                  />
                </Field>
              </>
            )}
            <div className="wt-name-row">
              <Field label={t('wt.editor.menuName')} htmlFor="wt-name">
                <input
                  id="wt-name"
                  className="input"
                  maxLength={NAME_LIMIT}
                  value={form.name}
                  aria-invalid={shows('name')}
                  onChange={(event) => set({ name: event.target.value, nameTyped: true })}
                />
                {problem('name')}
              </Field>
              <div className="field">
                <span className="field-label">{t('wt.editor.icon')}</span>
                <EmojiButton value={form.icon} change={(icon) => set({ icon })} />
              </div>
            </div>
            <Field label={t('wt.editor.scheme')} htmlFor="wt-scheme">
              <span className="wt-scheme-select">
                {chosenScheme && <SchemeSwatch scheme={chosenScheme} />}
                <PageSelect
                  id="wt-scheme"
                  className="input"
                  value={form.colorScheme ?? ''}
                  onChange={(event) => set({ colorScheme: event.target.value || null })}
                >
                  <option value="">{t('wt.editor.defaultScheme')}</option>
                  {form.colorScheme !== null && !chosenScheme && (
                    <option value={form.colorScheme}>{form.colorScheme}</option>
                  )}
                  {SOURCES.map(([source, title]) => {
                    const entries = schemes.filter((entry) => entry.source === source);
                    if (entries.length === 0) return null;
                    return (
                      <optgroup key={source} label={title ? t(title) : 'Windows Terminal'}>
                        {entries.map((entry) => (
                          <option key={entry.name} value={entry.name}>
                            {entry.name}
                          </option>
                        ))}
                      </optgroup>
                    );
                  })}
                </PageSelect>
              </span>
              {chosenScheme?.source === 'user' && <p className="hint">{t('wt.editor.userScheme')}</p>}
            </Field>
            <div className="field">
              <span className="field-label">{t('wt.editor.tabColor')}</span>
              <TabColorChoice
                value={form.tabColor}
                change={(tabColor) => set({ tabColor })}
                name={t('wt.editor.tabColor')}
              />
            </div>
            <div className="wt-font-row">
              <Field label={t('wt.editor.font')} htmlFor="wt-font">
                <input
                  id="wt-font"
                  className="input"
                  list="wt-font-suggestions"
                  placeholder={t('wt.editor.fontPlaceholder', { font: DEFAULT_FONT })}
                  value={form.fontFace}
                  onChange={(event) => set({ fontFace: withoutLineBreaks(event.target.value).replace(/"/g, '') })}
                />
                <datalist id="wt-font-suggestions">
                  {FONT_SUGGESTIONS.map((font) => (
                    <option key={font} value={font} />
                  ))}
                </datalist>
              </Field>
              <Field label={t('wt.editor.size')} htmlFor="wt-size">
                <input
                  id="wt-size"
                  className="input"
                  inputMode="decimal"
                  placeholder="12"
                  value={form.sizeText}
                  aria-invalid={shows('size', true)}
                  onChange={(event) => set({ sizeText: sizeTyped(event.target.value) })}
                />
                {problem('size', true)}
              </Field>
            </div>
          </div>
          <div className="wt-editor-preview">
            <span className="field-label">{t('wt.editor.preview')}</span>
            <ProfilePreview
              look={{
                name: form.name,
                icon: form.icon,
                kind: form.kind,
                host: form.host,
                command: form.kind === 'ssh' ? `ssh.exe ${form.host}` : form.commandline,
                scheme: chosenScheme,
                tabColor: form.tabColor,
                fontFace: form.fontFace.trim() || null,
                fontSize: problems.size ? null : readSize(form.sizeText),
              }}
            />
            <p className="hint">{t('wt.editor.previewHint')}</p>
          </div>
        </div>
        <ErrorLine error={error} />
        <div className="dialog-actions">
          <DialogCancel disabled={busy} onClose={closeWtEditor}>
            {t('common.cancel')}
          </DialogCancel>
          <button type="submit" className="button primary" disabled={busy}>
            {busy && <Loader2 size={12} className="spinner" aria-hidden="true" />}
            {editing ? t('common.save') : t('wt.editor.create')}
          </button>
        </div>
      </form>
    </DialogFrame>
  );
}

// Made afresh for every request, so a new request starts from its starting values.
export function WtProfileEditor() {
  const request = useWtStore((state) => state.editor);
  if (request === null) return null;
  const key = request.profile ? request.profile.id : `new:${request.host ?? ''}`;
  return <EditorDialog key={key} request={request} />;
}
