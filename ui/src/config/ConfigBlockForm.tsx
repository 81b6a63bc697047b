// The form of one block of `~/.ssh/config`. Every edit computes a whole new text through the text
// model and hands it on; a value that fails its check is not written and stays in its field.
import { ChevronRight, X } from 'lucide-react';
import { AlertDialog } from 'radix-ui';
import { useEffect, useRef, useState, type ReactNode } from 'react';

import { Overlay } from '../components/Overlay';
import { useT, type Translator } from '../i18n/lookup';
import { sshApi } from '../lib/api';
import type { SshKeyInfo } from '../lib/types';
import {
  appendDirective,
  blockText,
  checkConfigValue,
  checkDirectiveKey,
  checkPatterns,
  concreteNames,
  deleteConfigBlock,
  deleteConfigLine,
  duplicateConfigBlock,
  copyAlias,
  effectiveValue,
  isConcreteName,
  joinArgs,
  otherValues,
  ownFieldKeys,
  rewriteDirectiveLine,
  setBlockPatterns,
  setDirectiveValue,
  setDirectiveValues,
  type ConfigProblem,
  type ParsedConfig,
} from './textModel';
import { PageSelect } from '../components/PageSelect';

export interface ConfigBlockFormProps {
  parsed: ParsedConfig;
  index: number;
  text: string;
  onChange: (text: string) => void;
  onSelect?: (index: number) => void;
  onReveal?: (line: number) => void;
  focusPatterns?: boolean;
  onPatternsFocused?: () => void;
  disabled?: boolean;
  afterConnection?: ReactNode;
  /** False for a block that was never saved: there is nothing in the file to delete yet. */
  deletable?: boolean;
  /** The text of the file as read: a line whose field is emptied and filled again goes back there. */
  original?: string;
  /** The block names one host, so its patterns need a name without wildcards. */
  nameRequired?: boolean;
}

export function blockLabel(t: Translator, parsed: ParsedConfig, index: number): string {
  const block = parsed.blocks[index];
  if (block.kind === 'global') return t('config.global');
  return `${block.kind === 'host' ? 'Host' : 'Match'} ${block.patterns.join(' ')}`;
}

const ref = (t: Translator, parsed: ParsedConfig, from: number, line: number) =>
  t('config.form.blockRef', { block: blockLabel(t, parsed, from), line: line + 1 });

const problemText = (t: Translator, problem: ConfigProblem) => t(`config.problems.${problem}`);

// A text field that keeps what the user typed and takes the draft's value again when that changes.
function useTyped(value: string): [string, (typed: string) => void] {
  const [typed, setTyped] = useState(value);
  useEffect(() => setTyped(value), [value]);
  return [typed, setTyped];
}

function EffectiveNote({ parsed, index, keyName }: { parsed: ParsedConfig; index: number; keyName: string }) {
  const t = useT();
  const effective = effectiveValue(parsed, index, keyName);
  if (effective.kind === 'inherited')
    return (
      <p className="hint">
        {t('config.form.inherited', { value: effective.value, from: ref(t, parsed, effective.from, effective.line) })}
      </p>
    );
  if (effective.kind === 'overridden')
    return (
      <p className="hint warn">
        {t('config.form.overridden', { value: effective.value, from: ref(t, parsed, effective.from, effective.line) })}
      </p>
    );
  return null;
}

interface FieldProps extends ConfigBlockFormProps {
  keyName: string;
  label: string;
  placeholder?: string;
  help?: string;
  numeric?: boolean;
}

function ValueField({ keyName, label, placeholder, help, numeric, ...form }: FieldProps) {
  const t = useT();
  const { parsed, index, text, onChange, disabled } = form;
  const first = parsed.blocks[index].directives.find((d) => d.key === keyName);
  const [typed, setTyped] = useTyped(first ? joinArgs(first.args) : '');
  const problem = checkConfigValue(keyName, typed);
  const effective = effectiveValue(parsed, index, keyName);
  const id = `cfg-${keyName}`;
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <input
        id={id}
        className="input"
        value={typed}
        disabled={disabled}
        inputMode={numeric ? 'numeric' : undefined}
        placeholder={effective.kind === 'inherited' ? effective.value : placeholder}
        aria-invalid={problem !== null}
        onChange={(event) => {
          const next = event.target.value;
          setTyped(next);
          if (checkConfigValue(keyName, next) === null)
            onChange(setDirectiveValue(text, index, keyName, next, form.original));
        }}
      />
      {problem ? (
        <p className="error-line" role="alert">
          {t('config.form.notWritten', { problem: problemText(t, problem) })}
        </p>
      ) : (
        <EffectiveNote parsed={parsed} index={index} keyName={keyName} />
      )}
      {help && <p className="hint">{help}</p>}
    </div>
  );
}

function YesNoField({ keyName, label, ...form }: FieldProps) {
  const t = useT();
  const { parsed, index, text, onChange, disabled } = form;
  const first = parsed.blocks[index].directives.find((d) => d.key === keyName);
  const current = first ? joinArgs(first.args).toLowerCase() : '';
  const choices = ['', 'yes', 'no', ...(['', 'yes', 'no'].includes(current) ? [] : [current])];
  const rawKey = { identitiesonly: 'IdentitiesOnly', addkeystoagent: 'AddKeysToAgent', forwardagent: 'ForwardAgent' }[
    keyName
  ];
  return (
    <div className="field">
      <label htmlFor={`cfg-${keyName}`}>{label}</label>
      <PageSelect
        id={`cfg-${keyName}`}
        className="input"
        value={current}
        disabled={disabled}
        onChange={(event) => onChange(setDirectiveValue(text, index, keyName, event.target.value, form.original))}
      >
        {choices.map((c) => (
          <option key={c} value={c}>
            {c === '' ? t('config.form.notSet') : c}
          </option>
        ))}
      </PageSelect>
      <EffectiveNote parsed={parsed} index={index} keyName={keyName} />
      <p className="hint">{rawKey}</p>
    </div>
  );
}

function PatternsField(form: ConfigBlockFormProps) {
  const t = useT();
  const { parsed, index, text, onChange, disabled, focusPatterns, onPatternsFocused } = form;
  const block = parsed.blocks[index];
  const [typed, setTyped] = useTyped(block.patterns.join(' '));
  const problem = checkPatterns(typed);
  // Written to the draft like any pattern, but refused by the owner's Save.
  const unnamed =
    problem === null && form.nameRequired === true && !typed.split(/\s+/).some((word) => isConcreteName(word));
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!focusPatterns || !input.current) return;
    input.current.focus();
    input.current.select();
    onPatternsFocused?.();
  }, [focusPatterns, onPatternsFocused]);
  const shared = concreteNames(block).flatMap((alias) =>
    parsed.blocks.flatMap((other, i) =>
      i !== index && other.kind === 'host' && other.patterns.includes(alias) ? [{ alias, i, line: other.header }] : [],
    ),
  );
  return (
    <section className="config-section">
      <h3>{t('config.form.sectionHost')}</h3>
      <div className="field">
        <label htmlFor="cfg-patterns">{t('config.form.patterns')}</label>
        <input
          id="cfg-patterns"
          ref={input}
          className="input mono"
          value={typed}
          disabled={disabled}
          aria-invalid={problem !== null || unnamed}
          onChange={(event) => {
            const next = event.target.value;
            setTyped(next);
            if (checkPatterns(next) === null)
              onChange(setBlockPatterns(text, index, next.split(/\s+/).filter(Boolean)));
          }}
        />
        {problem && (
          <p className="error-line" role="alert">
            {problemText(t, problem)}
          </p>
        )}
        {unnamed && (
          <p className="error-line" role="alert">
            {t('hosts.drawer.nameRequired')} <span className="hint">{t('hosts.drawer.nameRequiredDetail')}</span>
          </p>
        )}
        {shared.map(({ alias, i, line }) => (
          <p key={`${alias}-${i}`} className="hint warn">
            {t('config.form.duplicate', { alias, block: blockLabel(t, parsed, i), line: line + 1 })}
          </p>
        ))}
        <p className="hint">
          {t('config.form.patternsHint', {
            ssh: t('config.form.patternsSsh'),
            star: '*',
            question: '?',
            not: t('config.form.patternsNot'),
          })}
        </p>
      </div>
    </section>
  );
}

// The short form of a key's path: "~/.ssh/…" inside the listed key folder.
export function shortKeyPath(path: string, dir: string): string {
  const p = path.replace(/\\/g, '/');
  const d = dir.replace(/\\/g, '/').replace(/\/$/, '');
  return p.startsWith(`${d}/`) ? `~/.ssh/${p.slice(d.length + 1)}` : p;
}

// Only keys with a private file can be an IdentityFile.
type PrivateKeyInfo = SshKeyInfo & { privatePath: string };

const hasPrivateFile = (key: SshKeyInfo): key is PrivateKeyInfo => key.privatePath !== null && key.privatePath !== '';

// A value as the short form of a path in the listed key folder when it names one there: written
// with backslashes, as the whole path, or from the home folder's token ("%d/.ssh/…").
function keyPathForm(value: string, dir: string): string {
  const slashed = value.replace(/\\/g, '/');
  const fromHome = /^%d\//.test(slashed) ? `~/${slashed.slice(3)}` : slashed;
  return shortKeyPath(fromHome, dir);
}

export function matchKey(value: string, keys: readonly SshKeyInfo[], dir: string): SshKeyInfo | undefined {
  const v = keyPathForm(value, dir);
  return keys.filter(hasPrivateFile).find((k) => v === keyPathForm(k.privatePath, dir));
}

interface KeyList {
  keys: PrivateKeyInfo[];
  dir: string;
}

// The listed keys that none of the block's values names, however it spells the path.
export function keysNotIn(values: readonly string[], list: KeyList): PrivateKeyInfo[] {
  return list.keys.filter((key) => !values.some((value) => matchKey(value, [key], list.dir) !== undefined));
}

async function readKeys(): Promise<KeyList> {
  try {
    const answer = await sshApi.keys();
    return { keys: answer.keys.filter(hasPrivateFile), dir: answer.dir };
  } catch {
    return { keys: [], dir: '' };
  }
}

function IdentityFiles(form: ConfigBlockFormProps) {
  const t = useT();
  const { parsed, index, text, onChange, disabled } = form;
  const own = parsed.blocks[index].directives
    .filter((d) => d.key === 'identityfile' && d.args.length > 0)
    .map((d) => joinArgs(d.args));
  const others = otherValues(parsed, index, 'identityfile');
  const [list, setList] = useState<KeyList | null>(null);
  const [manual, setManual] = useState<string | null>(null);
  useEffect(() => {
    void readKeys().then(setList);
  }, []);
  const write = (values: string[]) =>
    onChange(
      setDirectiveValues(
        text,
        index,
        'identityfile',
        values.map((v) => [v]),
        form.original,
      ),
    );
  const free = list ? keysNotIn(own, list) : [];
  const manualProblem = manual !== null && manual.trim() !== '' ? checkConfigValue('identityfile', manual) : null;
  const manualOk = manual !== null && manual.trim() !== '' && manualProblem === null;
  return (
    <div className="field">
      <span className="field-label">{t('config.form.identityFiles')}</span>
      <ul className="key-values">
        {own.map((value, i) => {
          const key = list ? matchKey(value, list.keys, list.dir) : undefined;
          const facts = key
            ? [key.kind, key.comment, key.encrypted ? t('config.form.withPassphrase') : ''].filter(Boolean).join(' · ')
            : t('config.form.keyMissing');
          return (
            <li key={`${i}-${value}`} className="key-value">
              <span className="key-value-text">
                <code title={value}>{value}</code>
                <span className="hint">{facts}</span>
              </span>
              <button
                type="button"
                className="icon-button small"
                disabled={disabled}
                title={t('config.form.removeFromBlock')}
                aria-label={t('config.form.removeKey', { path: value })}
                onClick={() => write(own.filter((_, j) => j !== i))}
              >
                <X size={14} aria-hidden="true" />
              </button>
            </li>
          );
        })}
      </ul>
      <details
        className="key-add"
        onToggle={(event) => {
          if ((event.target as HTMLDetailsElement).open) void readKeys().then(setList);
        }}
      >
        <summary>
          <ChevronRight size={14} aria-hidden="true" className="key-add-chevron" />
          {t('config.form.addKey')}
        </summary>
        <p className="hint">{t('config.form.keysInSsh')}</p>
        {list === null && <p className="hint">{t('config.form.reading')}</p>}
        {list !== null && free.length === 0 && <p className="hint">{t('config.form.noOtherKeys')}</p>}
        {free.map((k) => (
          <button
            key={k.privatePath}
            type="button"
            className="menu-item"
            disabled={disabled}
            onClick={() => write([...own, shortKeyPath(k.privatePath, list!.dir)])}
          >
            {k.name} · {k.kind}
            {k.comment ? ` · ${k.comment}` : ''}
          </button>
        ))}
        <button type="button" className="menu-item" onClick={() => setManual('')}>
          {t('config.form.manualPath')}
        </button>
      </details>
      {manual !== null && (
        <form
          className="inline-form"
          onSubmit={(event) => {
            event.preventDefault();
            if (!manualOk) return;
            write([...own, manual.trim()]);
            setManual(null);
          }}
        >
          <label htmlFor="cfg-key-path">{t('config.form.keyPath')}</label>
          <input
            id="cfg-key-path"
            className="input mono"
            autoFocus
            value={manual}
            placeholder="~/.ssh/id_ed25519"
            aria-invalid={manualProblem !== null}
            onChange={(event) => setManual(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Escape') setManual(null);
            }}
          />
          {manualProblem && <p className="error-line">{problemText(t, manualProblem)}</p>}
          <button type="submit" className="button secondary" disabled={!manualOk || disabled}>
            {t('common.add')}
          </button>
          <button type="button" className="button secondary" onClick={() => setManual(null)}>
            {t('common.cancel')}
          </button>
        </form>
      )}
      {others.length > 0 ? (
        <p className="hint">
          {t('config.form.alsoTried', {
            list: others
              .map((o) =>
                t('config.form.valueOf', { value: o.value, block: blockLabel(t, parsed, o.from), line: o.line + 1 }),
              )
              .join(', '),
          })}
        </p>
      ) : (
        own.length === 0 && <p className="hint">{t('config.form.noKeys')}</p>
      )}
    </div>
  );
}

function OtherLine({
  line,
  rawKey,
  value,
  ...form
}: ConfigBlockFormProps & { line: number; rawKey: string; value: string }) {
  const t = useT();
  const [typed, setTyped] = useTyped(value);
  return (
    <li className="other-line">
      <label htmlFor={`cfg-line-${line}`} className="mono">
        {rawKey}
      </label>
      <input
        id={`cfg-line-${line}`}
        className="input mono"
        value={typed}
        disabled={form.disabled}
        aria-invalid={/[\r\n]/.test(typed) || undefined}
        onChange={(event) => {
          const next = event.target.value;
          setTyped(next);
          if (!/[\r\n]/.test(next)) form.onChange(rewriteDirectiveLine(form.text, line, next));
        }}
      />
      <button
        type="button"
        className="icon-button"
        disabled={form.disabled}
        aria-label={t('config.form.deleteKey', { key: rawKey })}
        title={t('config.form.deleteLine')}
        onClick={() => form.onChange(deleteConfigLine(form.text, line))}
      >
        ×
      </button>
    </li>
  );
}

const SUGGESTIONS = [
  'Compression',
  'LocalForward',
  'RemoteForward',
  'DynamicForward',
  'ProxyCommand',
  'StrictHostKeyChecking',
  'UserKnownHostsFile',
  'SetEnv',
  'SendEnv',
  'RequestTTY',
  'RemoteCommand',
  'LogLevel',
  'Include',
];

export function newParamProblem(key: string): 'hasField' | ConfigProblem | null {
  return checkDirectiveKey(key) ?? (ownFieldKeys.has(key.trim().toLowerCase()) ? 'hasField' : null);
}

function OtherParameters(form: ConfigBlockFormProps) {
  const t = useT();
  const { parsed, index } = form;
  const others = parsed.blocks[index].directives.filter((d) => !ownFieldKeys.has(d.key));
  const [key, setKey] = useState('');
  const [value, setValue] = useState('');
  const [tried, setTried] = useState(false);
  const problem = newParamProblem(key);
  // An emptied row is no longer an addition waiting to be made.
  const shown = tried && key.trim() !== '' ? problem : null;
  return (
    <section className="config-section">
      <h3>{t('config.form.sectionOther')}</h3>
      <p className="hint">{t('config.form.sectionOtherHint')}</p>
      {others.length === 0 ? (
        <p className="hint">{t('config.form.noOther')}</p>
      ) : (
        <ul className="other-lines">
          {others.map((d) => (
            <OtherLine key={d.line} {...form} line={d.line} rawKey={d.rawKey} value={joinArgs(d.args)} />
          ))}
        </ul>
      )}
      <form
        className="inline-form param-form"
        aria-label={t('config.form.newParam')}
        onSubmit={(event) => {
          event.preventDefault();
          setTried(true);
          if (problem) return;
          form.onChange(appendDirective(form.text, index, key.trim(), value));
          setKey('');
          setValue('');
          setTried(false);
        }}
      >
        <label htmlFor="cfg-new-key">{t('config.form.param')}</label>
        <input
          id="cfg-new-key"
          className="input mono"
          list="cfg-key-suggestions"
          placeholder="Compression"
          value={key}
          disabled={form.disabled}
          aria-invalid={shown !== null}
          onChange={(e) => setKey(e.target.value)}
        />
        <datalist id="cfg-key-suggestions">
          {SUGGESTIONS.map((s) => (
            <option key={s} value={s} />
          ))}
        </datalist>
        <label htmlFor="cfg-new-value">{t('config.form.value')}</label>
        <input
          id="cfg-new-value"
          className="input mono"
          placeholder="yes"
          value={value}
          disabled={form.disabled}
          onChange={(e) => setValue(e.target.value.replace(/[\r\n]/g, ''))}
        />
        <button type="submit" className="button secondary" disabled={form.disabled || key === ''}>
          {t('common.add')}
        </button>
        {shown && (
          <p className="error-line" role="alert">
            {shown === 'hasField' ? t('config.form.hasField') : problemText(t, shown)}
          </p>
        )}
      </form>
    </section>
  );
}

function DeleteBlockButton({
  label,
  onConfirm,
  disabled,
}: {
  label: string;
  onConfirm: () => void;
  disabled?: boolean;
}) {
  const t = useT();
  const [open, setOpen] = useState(false);
  return (
    <AlertDialog.Root open={open} onOpenChange={setOpen}>
      <AlertDialog.Trigger asChild>
        <button type="button" className="button destructive" disabled={disabled}>
          {t('config.form.deleteBlock')}
        </button>
      </AlertDialog.Trigger>
      <AlertDialog.Portal>
        <Overlay open={open} />
        <AlertDialog.Overlay className="dialog-backdrop" />
        <AlertDialog.Content className="dialog">
          <AlertDialog.Title className="dialog-title">
            {t('config.form.deleteTitle', { block: label })}
          </AlertDialog.Title>
          <AlertDialog.Description className="dialog-text">{t('config.form.deleteText')}</AlertDialog.Description>
          <div className="dialog-actions">
            <AlertDialog.Cancel className="button secondary">{t('common.cancel')}</AlertDialog.Cancel>
            <AlertDialog.Action className="button destructive" onClick={onConfirm}>
              {t('common.delete')}
            </AlertDialog.Action>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}

export function ConfigBlockForm(form: ConfigBlockFormProps) {
  const t = useT();
  const { parsed, index, text, onChange, onSelect, onReveal, disabled, afterConnection, deletable = true } = form;
  const block = parsed.blocks[index];
  const label = blockLabel(t, parsed, index);
  const names = concreteNames(block);
  const revealAt = block.kind === 'global' ? (block.directives[0]?.line ?? 0) : block.header;
  const openInFile = onReveal && (
    <button type="button" className="button secondary" onClick={() => onReveal(revealAt)}>
      {t('config.form.openInFile')}
    </button>
  );
  const preview = blockText(parsed, index);
  if (block.kind === 'match')
    return (
      <div className="config-form">
        <h2>{label}</h2>
        <p className="hint">{t('config.form.matchHint')}</p>
        {openInFile}
        <pre className="config-preview" data-selectable>
          {preview}
        </pre>
      </div>
    );
  let hint = t('config.form.globalHint');
  if (block.kind === 'host')
    hint = names.length === 0 ? t('config.form.patternHint') : t('config.form.connectAs', { alias: names[0] });
  const field = (keyName: string, labelKey: string, extra: Partial<FieldProps> = {}) => (
    <ValueField {...form} keyName={keyName} label={t(labelKey)} {...extra} />
  );
  return (
    <div className="config-form">
      <header className="config-form-header">
        <h2>{label}</h2>
        <p className="hint">{hint}</p>
        <div className="config-form-actions">
          {openInFile}
          {block.kind === 'host' && onSelect && (
            <button
              type="button"
              className="button secondary"
              disabled={disabled}
              onClick={() => {
                const copy = duplicateConfigBlock(text, index, [copyAlias(parsed, index)]);
                onChange(copy.text);
                onSelect(copy.index);
              }}
            >
              {t('config.form.duplicateBlock')}
            </button>
          )}
          {block.kind === 'host' && deletable && (
            <DeleteBlockButton
              label={label}
              disabled={disabled}
              onConfirm={() => onChange(deleteConfigBlock(text, index))}
            />
          )}
        </div>
      </header>
      {block.kind === 'host' && <PatternsField {...form} />}
      <section className="config-section">
        <h3>{t('config.form.sectionConnection')}</h3>
        {field('hostname', 'config.form.hostname', {
          placeholder: names[0] ?? '203.0.113.10',
          help: names.length > 0 ? t('config.form.hostnameHelp') : undefined,
        })}
        {field('port', 'config.form.port', { placeholder: '22', numeric: true })}
        {field('user', 'config.form.user', { help: t('config.form.userHelp') })}
      </section>
      {afterConnection}
      <section className="config-section">
        <h3>{t('config.form.sectionAuth')}</h3>
        <IdentityFiles {...form} />
        <YesNoField {...form} keyName="identitiesonly" label={t('config.form.identitiesOnly')} />
        <YesNoField {...form} keyName="addkeystoagent" label={t('config.form.addKeysToAgent')} />
        <YesNoField {...form} keyName="forwardagent" label={t('config.form.forwardAgent')} />
      </section>
      <section className="config-section">
        <h3>{t('config.form.sectionNetwork')}</h3>
        {field('proxyjump', 'config.form.proxyJump', { placeholder: 'bastion', help: t('config.form.proxyJumpHelp') })}
        {field('serveraliveinterval', 'config.form.keepalive', {
          placeholder: '0',
          numeric: true,
          help: 'ServerAliveInterval',
        })}
        {field('serveralivecountmax', 'config.form.countMax', {
          placeholder: '3',
          numeric: true,
          help: 'ServerAliveCountMax',
        })}
        {field('connecttimeout', 'config.form.connectTimeout', {
          placeholder: '—',
          numeric: true,
          help: 'ConnectTimeout',
        })}
      </section>
      <OtherParameters {...form} />
      <section className="config-section">
        <h3>{t('config.form.sectionPreview')}</h3>
        <pre className="config-preview" aria-label={t('config.form.previewLabel')} data-selectable>
          {preview || t('config.form.emptyBlock')}
        </pre>
      </section>
    </div>
  );
}
