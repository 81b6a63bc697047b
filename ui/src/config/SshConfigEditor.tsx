// The `~/.ssh/config` editor page: a form per block or the plain text, one draft for both, saved
// only on request and refused when another program changed the file meanwhile.
import { AlertDialog } from 'radix-ui';
import '../styles/config.css';
import { FileCode, Globe, Plus, RefreshCw, Server, Shapes, SquareDashed } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';

import { ErrorDetails } from '../components/ErrorLine';
import { Overlay } from '../components/Overlay';
import { Segmented } from '../components/Segmented';
import { useT, type Translator } from '../i18n/lookup';
import { errorSentence } from '../lib/errors';
import { useFocusReturn } from '../lib/focusReturn';
import { shownPath } from '../lib/homeFolder';
import { platform } from '../lib/platform';
import { isFormEnter, isSaveKey, useProblemShown, useSaveGuard, type SaveGuard } from '../lib/saveGuard';
import { connectionsStore } from '../connections/pages';
import { useHostList } from '../hosts/store';
import { useShownPage, useWhenShownAgain } from '../connections/shown';
import { navigationStore } from '../lib/navigation';
import { blockLabel, ConfigBlockForm } from './ConfigBlockForm';
import { ConfigProblem } from './ConfigProblem';
import { ConflictBox } from './ConflictBox';
import { RefusedLineList, RefusedLinesBox } from './RefusedLines';
import { UnreadConfig } from './UnreadConfig';
import {
  addHost,
  configChangedElsewhere,
  dismissNotice,
  isDirty,
  patternsFocused,
  readFile,
  readIfIdle,
  revealDone,
  revealLine,
  revert,
  save,
  saveIfDirty,
  saveKeepingRefusedLines,
  selectBlock,
  setDraft,
  setMode,
  startEditor,
  useEditor,
  type ConfigMode,
  type EditorState,
} from './editorStore';
import { concreteNames, parseSshConfig, type ParsedConfig } from './textModel';

const EDITOR_MODES: readonly ConfigMode[] = ['form', 'text'];

// The blocks the list shows: every block but a global block without directives.
export function listedBlocks(parsed: ParsedConfig): number[] {
  return parsed.blocks.flatMap((b, i) => (b.kind === 'global' && b.directives.length === 0 ? [] : [i]));
}

// The block the form shows for a selected index.
export function shownBlock(listed: readonly number[], selected: number): number | null {
  if (listed.length === 0) return null;
  if (listed.includes(selected)) return selected;
  return listed.find((i) => i >= selected) ?? listed[listed.length - 1];
}

export function blockSubtitle(t: Translator, parsed: ParsedConfig, index: number): string {
  const block = parsed.blocks[index];
  if (block.kind === 'global') return t('config.form.subtitleGlobal');
  if (block.kind === 'match') return t('config.form.subtitleMatch');
  const value = (key: string) => block.directives.find((d) => d.key === key && d.args.length > 0)?.args.join(' ');
  const hostName = value('hostname');
  const user = value('user');
  const names = concreteNames(block);
  if (hostName !== undefined || user !== undefined)
    return `${user !== undefined ? `${user}@` : ''}${hostName ?? names[0] ?? '…'}`;
  return names.length > 0 ? t('config.form.subtitleNoAddress') : t('config.form.subtitlePattern');
}

// A plain Enter keeps the indent of the line, or indents after a Host or Match header.
export function enterIndent(lineBeforeCaret: string): string | null {
  const indent = /^[ \t]+/.exec(lineBeforeCaret)?.[0];
  if (indent) return indent;
  return /^(host|match)\s/i.test(lineBeforeCaret) ? '    ' : null;
}

// The editor stays made while hidden, so its save key acts only while it is what the user sees
// and types into: never in a terminal (where Ctrl+S is the terminal's own), a dialog or the host
// editor drawer, which saves by itself.
export function editorShortcutApplies(focused: Element | null): boolean {
  if (navigationStore.get().view !== 'connections' || connectionsStore.get().page !== 'config') return false;
  return !focused?.closest('.xterm, [role="dialog"], [role="alertdialog"]');
}

const saveHint = platform === 'macos' ? '⌘+S' : 'Ctrl+S';

function BlockIcon({ parsed, index }: { parsed: ParsedConfig; index: number }) {
  const block = parsed.blocks[index];
  const Icon =
    block.kind === 'global'
      ? Globe
      : block.kind === 'match'
        ? Shapes
        : concreteNames(block).length > 0
          ? Server
          : SquareDashed;
  return <Icon size={16} aria-hidden="true" />;
}

function BlockList({ parsed, shown, disabled }: { parsed: ParsedConfig; shown: number | null; disabled: boolean }) {
  const t = useT();
  const [query, setQuery] = useState('');
  const listed = listedBlocks(parsed);
  const q = query.trim().toLowerCase();
  const hits = listed.filter((i) => {
    if (q === '') return true;
    return blockLabel(t, parsed, i).toLowerCase().includes(q) || blockSubtitle(t, parsed, i).toLowerCase().includes(q);
  });
  return (
    <aside className="config-blocks" aria-label={t('config.form.blocks')}>
      <div className="config-blocks-top">
        <input
          className="input"
          placeholder={t('config.form.searchBlock')}
          aria-label={t('config.form.searchBlock')}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <button
          type="button"
          className="icon-button"
          aria-label={t('config.form.addHost')}
          title={t('config.form.addHost')}
          disabled={disabled}
          onClick={addHost}
        >
          <Plus size={16} aria-hidden="true" />
        </button>
      </div>
      {listed.length === 0 && <p className="hint">{t('config.form.noBlocks')}</p>}
      {listed.length > 0 && hits.length === 0 && <p className="hint">{t('common.nothingFound')}</p>}
      <ul>
        {hits.map((i) => {
          const block = parsed.blocks[i];
          const subtitle = blockSubtitle(t, parsed, i);
          const line = block.kind === 'global' ? block.directives[0].line : block.header;
          return (
            <li key={i}>
              <button
                type="button"
                className="config-block-item"
                aria-current={i === shown ? 'true' : undefined}
                disabled={disabled}
                onClick={() => selectBlock(i)}
              >
                <BlockIcon parsed={parsed} index={i} />
                <span className="config-block-title">
                  {block.kind === 'global'
                    ? t('config.global')
                    : block.patterns.join(' ') || t('config.form.emptyBlock')}
                </span>
                <span className="hint">{block.kind === 'match' ? `Match · ${subtitle}` : subtitle}</span>
                <span className="hint line-number">{line + 1}</span>
              </button>
            </li>
          );
        })}
      </ul>
    </aside>
  );
}

function FormMode({ state, onEnter }: { state: EditorState; onEnter: () => void }) {
  const t = useT();
  const parsed = useMemo(() => parseSshConfig(state.draft), [state.draft]);
  const disabled = state.file === null;
  const listed = listedBlocks(parsed);
  const shown = shownBlock(listed, state.selected);
  useEffect(() => {
    if (shown !== null && shown !== state.selected) selectBlock(shown);
  }, [shown, state.selected]);
  return (
    <div className="config-form-mode">
      <BlockList parsed={parsed} shown={shown} disabled={disabled} />
      {shown === null ? (
        <div className="hosts-empty">
          <h2>{t('config.form.emptyTitle')}</h2>
          <p className="hint">{t('config.form.emptyText')}</p>
          <button type="button" className="button primary" disabled={disabled} onClick={addHost}>
            {t('config.form.addHost')}
          </button>
        </div>
      ) : (
        // Enter in a field of the block saves, as the toolbar's Save does; the block search
        // beside it is no field of the form.
        <div
          className="config-form-keys"
          onKeyDown={(event) => {
            if (!isFormEnter(event)) return;
            event.preventDefault();
            onEnter();
          }}
        >
          <ConfigBlockForm
            key={`${shown}:${state.formEpoch}`}
            parsed={parsed}
            index={shown}
            text={state.draft}
            original={state.file?.text}
            onChange={setDraft}
            onSelect={selectBlock}
            onReveal={revealLine}
            focusPatterns={state.focusPatterns}
            onPatternsFocused={patternsFocused}
            disabled={disabled || state.saving}
          />
        </div>
      )}
    </div>
  );
}

function TextMode({ state }: { state: EditorState }) {
  const t = useT();
  const area = useRef<HTMLTextAreaElement>(null);
  const numbers = useRef<HTMLDivElement>(null);
  const count = state.draft.split('\n').length;
  useEffect(() => {
    const el = area.current;
    if (!state.reveal || !el) return;
    el.focus();
    el.setSelectionRange(state.reveal.offset, state.reveal.offset);
    el.scrollTop = Math.max(0, state.reveal.line * 20 - el.clientHeight / 3);
    revealDone();
  }, [state.reveal]);
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Enter' || event.shiftKey || event.altKey || event.ctrlKey || event.metaKey) return;
    const el = event.currentTarget;
    const before = el.value.slice(0, el.selectionStart);
    const indent = enterIndent(before.slice(before.lastIndexOf('\n') + 1));
    if (indent === null) return;
    event.preventDefault();
    // Through the editing history where the webview still offers it.
    if (!document.execCommand?.('insertText', false, `\n${indent}`))
      el.setRangeText(`\n${indent}`, el.selectionStart, el.selectionEnd, 'end');
    setDraft(el.value);
  };
  return (
    <div className="config-text-mode">
      <div className="line-numbers" ref={numbers} aria-hidden="true">
        {Array.from({ length: count }, (_, i) => (
          <div key={i}>{i + 1}</div>
        ))}
      </div>
      <textarea
        ref={area}
        className="config-text mono"
        aria-label={t('config.editor.content')}
        wrap="off"
        spellCheck={false}
        autoCapitalize="off"
        autoCorrect="off"
        autoComplete="off"
        disabled={state.file === null}
        placeholder={
          state.file === null
            ? t('config.form.reading')
            : 'Host my-server\n    HostName 203.0.113.10\n    User root\n    IdentityFile ~/.ssh/id_ed25519'
        }
        value={state.draft}
        onChange={(e) => setDraft(e.target.value)}
        onKeyDown={onKeyDown}
        onScroll={(e) => {
          if (numbers.current) numbers.current.scrollTop = e.currentTarget.scrollTop;
        }}
      />
    </div>
  );
}

function ReloadButton({ state }: { state: EditorState }) {
  const t = useT();
  const [asking, setAsking] = useState(false);
  const focusReturn = useFocusReturn(asking);
  const dirty = isDirty(state);
  return (
    <AlertDialog.Root open={asking} onOpenChange={setAsking}>
      <button
        type="button"
        className="icon-button"
        aria-label={t('config.editor.reload')}
        title={t('config.editor.reload')}
        disabled={state.file === null || state.saving}
        onClick={() => (dirty ? setAsking(true) : void readFile())}
      >
        <RefreshCw size={16} aria-hidden="true" />
      </button>
      <AlertDialog.Portal>
        <Overlay open={asking} />
        <AlertDialog.Overlay className="dialog-backdrop" />
        <AlertDialog.Content className="dialog" {...focusReturn}>
          <AlertDialog.Title className="dialog-title">{t('config.editor.discardTitle')}</AlertDialog.Title>
          <AlertDialog.Description className="dialog-text">{t('config.editor.discardText')}</AlertDialog.Description>
          <div className="dialog-actions">
            <AlertDialog.Cancel className="button secondary">{t('common.cancel')}</AlertDialog.Cancel>
            <AlertDialog.Action className="button destructive" onClick={() => void readFile()}>
              {t('config.editor.discardReload')}
            </AlertDialog.Action>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}

function NoticeBox({ state, form }: { state: EditorState; form: SaveGuard<HTMLDivElement> }) {
  const t = useT();
  const notice = state.notice;
  if (!notice) return null;
  if (notice.kind === 'info')
    return (
      <div className="warning-box" role="status">
        <p>{t('config.editor.notInFile', { alias: notice.alias })}</p>
        <button type="button" className="button secondary" onClick={dismissNotice}>
          {t('config.editor.gotIt')}
        </button>
      </div>
    );
  if (notice.kind === 'conflict')
    return (
      <ConflictBox
        text={t('config.editor.conflict')}
        onReload={() => void readFile()}
        onOverwrite={() => form.guard(() => void save(true))}
      />
    );
  if (notice.kind === 'refused')
    return (
      <RefusedLinesBox
        save={notice.save}
        onSaveAnyway={() => form.guard(() => void saveKeepingRefusedLines())}
        onKeepEditing={dismissNotice}
        onReveal={revealLine}
      />
    );
  if (notice.kind === 'error')
    return (
      <div className="warning-box error" role="alert">
        <p>{errorSentence(notice, t)}</p>
        <ErrorDetails detail={notice.detail} />
      </div>
    );
  const { hosts, backup, warnings, problems } = notice.result;
  return (
    <div className="info-box" role="status">
      <p>
        {t('config.editor.saved', { count: hosts })}
        {backup && <span title={backup}> {t('config.editor.backup', { path: shownPath(backup) })}</span>}
      </p>
      {notice.kept && (
        <>
          <p>{t('config.refused.savedWith')}</p>
          <RefusedLineList save={notice.kept} onReveal={revealLine} />
        </>
      )}
      {warnings.length > 0 && (
        <ul>
          {problems
            ? problems.map((problem, index) => <ConfigProblem key={index} problem={problem} />)
            : warnings.map((w) => <li key={w}>{w}</li>)}
        </ul>
      )}
    </div>
  );
}

export function SshConfigEditor({ onBack }: { onBack: () => void }) {
  const t = useT();
  const state = useEditor((s) => s);
  const configVersion = useHostList((s) => s.configVersion);
  const firstVersion = useRef(configVersion);
  const form = useSaveGuard<HTMLDivElement>();
  const { guard } = form;
  const problemShown = useProblemShown(form.scope);
  useState(() => void startEditor());
  useEffect(() => {
    if (configVersion !== firstVersion.current) void configChangedElsewhere();
  }, [configVersion]);
  // The editor stays made while other pages show; each time it comes back into sight it reads the
  // file again, so that what it says is about the file as it is now (the first read is the
  // start's).
  useWhenShownAgain(useShownPage('config'), () => void readIfIdle());
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (!isSaveKey(event) || !editorShortcutApplies(document.activeElement)) return;
      event.preventDefault();
      guard(saveIfDirty);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [guard]);
  const dirty = isDirty(state);
  if (state.readError !== null)
    return (
      <div className="config-editor">
        <UnreadConfig error={state.readError} onRetry={() => void readFile()} />
      </div>
    );
  return (
    <div className="config-editor" ref={form.scope}>
      <div className="toolbar">
        <button type="button" className="button secondary" onClick={onBack}>
          {t('connections.nav.hosts')}
        </button>
        <Segmented
          label={t('config.editor.mode')}
          values={EDITOR_MODES}
          value={state.mode}
          onChange={setMode}
          text={(mode) => (mode === 'form' ? t('config.editor.form') : t('config.editor.file'))}
        />
        <FileCode size={16} aria-hidden="true" />
        {/* Named as the user writes it; the full path stays in the tooltip. */}
        <code className="config-path" title={state.file?.path ?? '~/.ssh/config'}>
          {state.file ? shownPath(state.file.path) : '~/.ssh/config'}
        </code>
        {state.file && !state.file.exists && <span className="hint">{t('config.editor.noFile')}</span>}
        {dirty && <span className="badge warn">{t('config.editor.unsaved')}</span>}
        {/* The file's actions stay together at the row's end, on a row of their own when the
            first is too narrow. */}
        <span className="config-actions">
          <ReloadButton state={state} />
          <button type="button" className="button secondary" disabled={!dirty || state.saving} onClick={revert}>
            {t('config.editor.revert')}
          </button>
          <button
            type="button"
            className="button primary"
            disabled={(!dirty && !problemShown) || state.saving}
            title={saveHint}
            onClick={() => guard(saveIfDirty)}
          >
            {state.saving ? t('common.saving') : t('common.save')} <kbd>{saveHint}</kbd>
          </button>
        </span>
      </div>
      <NoticeBox state={state} form={form} />
      {state.mode === 'form' ? (
        <FormMode state={state} onEnter={() => guard(saveIfDirty)} />
      ) : (
        <TextMode state={state} />
      )}
    </div>
  );
}
