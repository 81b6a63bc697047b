// The host editor drawer: a side sheet with one host's block of ~/.ssh/config and, in the same
// form, its group and appearance. One Save writes both, the file first.
import { Dialog } from 'radix-ui';
import { X } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';

import { closeHostEditor, useConnections } from '../connections/pages';
import { DiscardQuestion } from '../components/DialogFrame';
import { ErrorDetails } from '../components/ErrorLine';
import { Overlay } from '../components/Overlay';
import { HostMetaFields } from '../hosts/MetaFields';
import { HostTile } from '../hosts/HostTile';
import { useT } from '../i18n/lookup';
import { useHostsMeta } from '../hosts/meta';
import { errorSentence } from '../lib/errors';
import { useFocusReturn } from '../lib/focusReturn';
import { shownPath } from '../lib/homeFolder';
import { platform } from '../lib/platform';
import { isFormEnter, isSaveKey, useProblemShown, useSaveGuard } from '../lib/saveGuard';
import type { HostGroup } from '../lib/types';
import { ConfigBlockForm } from './ConfigBlockForm';
import { ConflictBox } from './ConflictBox';
import { RefusedLinesBox } from './RefusedLines';
import { UnreadConfig } from './UnreadConfig';
import { openConfig } from './editorStore';
import {
  changeDraft,
  changeMeta,
  closeDrawer,
  dismissDrawerNotice,
  drawerGuess,
  isDrawerDirty,
  openDrawer,
  patternsTookFocus,
  readDrawerFile,
  restoreBlock,
  saveDrawer,
  saveDrawerKeepingRefusedLines,
  targetAlias,
  useDrawer,
} from './hostEditor';
import { parseSshConfig } from './textModel';

const NO_GROUPS: readonly HostGroup[] = [];
const saveHint = platform === 'macos' ? '⌘+S' : 'Ctrl+S';

function close() {
  closeDrawer();
  closeHostEditor();
}

export function HostEditorDrawer() {
  const t = useT();
  const request = useConnections((s) => s.hostEditor);
  const state = useDrawer((s) => s);
  const groups = useHostsMeta((s) => s.doc?.groups ?? NO_GROUPS);
  // After closing: what to do once the user agreed to lose the changes.
  const [confirm, setConfirm] = useState<null | (() => void)>(null);
  useEffect(() => {
    if (request) void openDrawer(request);
  }, [request]);
  const parsed = useMemo(() => parseSshConfig(state.draft), [state.draft]);
  const dirty = isDrawerDirty(state);
  const isNew = state.request?.mode === 'new';
  const alias = targetAlias(state);
  const requested = state.request?.mode === 'edit' ? state.request.alias : null;
  const removed = state.removedDraft !== null;
  const guess = drawerGuess(state);

  const guarded = (then: () => void) => (dirty ? setConfirm(() => then) : then());
  const form = useSaveGuard<HTMLDivElement>();
  const focusReturn = useFocusReturn(request !== null);
  const problemShown = useProblemShown(form.scope);
  // Save and its key alike: a field that shows a problem takes the focus, whether or not the
  // draft changed (a refused value never reaches it).
  const save = (overwrite = false) =>
    form.guard(async () => {
      if (!dirty && !isNew) return;
      if (await saveDrawer(overwrite)) closeHostEditor();
    });
  const saveAnyway = () =>
    form.guard(async () => {
      if (await saveDrawerKeepingRefusedLines()) closeHostEditor();
    });
  const wholeConfig = () => {
    if (dirty) return setConfirm(() => close);
    const target = !isNew && !removed ? (alias ?? requested ?? undefined) : undefined;
    close();
    openConfig(target);
  };

  let title = t('hosts.drawer.host');
  if (isNew) title = t('hosts.drawer.newTitle');
  else if (alias ?? requested) title = (alias ?? requested)!;
  const metaSection = (
    <section className="config-section">
      <h3>{t('hosts.drawer.metaTitle')}</h3>
      <p className="hint">{t('hosts.drawer.metaDescription')}</p>
      <HostMetaFields key={state.serial} meta={state.meta} groups={groups} guess={guess} onChange={changeMeta} />
    </section>
  );

  let body;
  if (state.readError !== null) body = <UnreadConfig error={state.readError} onRetry={() => void readDrawerFile()} />;
  else if (state.file === null) body = <p className="hint">{t('hosts.drawer.reading')}</p>;
  else if (removed)
    body = (
      <div className="warning-box">
        <div>
          <strong>{t('hosts.drawer.blockRemoved')}</strong>
          <p className="hint">{t('hosts.drawer.blockRemovedHint')}</p>
        </div>
        <button type="button" className="button secondary" onClick={restoreBlock}>
          {t('hosts.drawer.restoreBlock')}
        </button>
      </div>
    );
  else if (state.outside)
    body = (
      <>
        <p className="info-box">{t('hosts.drawer.outside', { alias: requested ?? '' })}</p>
        {metaSection}
      </>
    );
  else if (state.blockIndex !== null)
    body = (
      <ConfigBlockForm
        key={state.serial}
        parsed={parsed}
        index={state.blockIndex}
        text={state.draft}
        original={state.file?.text}
        onChange={changeDraft}
        focusPatterns={state.focusPatterns}
        onPatternsFocused={patternsTookFocus}
        disabled={state.saving}
        afterConnection={metaSection}
        deletable={!isNew}
        nameRequired
      />
    );

  const notice = state.notice;
  return (
    <Dialog.Root open={request !== null} onOpenChange={(open) => !open && guarded(close)}>
      <Dialog.Portal>
        <Overlay open={request !== null} />
        <Dialog.Content
          ref={form.scope}
          className="drawer"
          aria-describedby={undefined}
          {...focusReturn}
          onKeyDown={(event) => {
            // Keys pressed in the question asked from the sheet reach here too.
            if (confirm !== null || (!isSaveKey(event) && !isFormEnter(event))) return;
            event.preventDefault();
            save();
          }}
        >
          <header className="drawer-header">
            <HostTile
              host={{
                alias: alias ?? requested ?? '',
                hostname: '',
                port: 22,
                user: null,
                proxyJump: null,
                proxyCommand: null,
              }}
              meta={{ ...state.meta, os: state.meta.os ?? guess }}
              size="lg"
            />
            <div>
              <Dialog.Title>{title}</Dialog.Title>
              <p className="hint">
                {state.outside
                  ? t('hosts.drawer.fromInclude')
                  : state.file
                    ? shownPath(state.file.path)
                    : '~/.ssh/config'}
              </p>
            </div>
            <Dialog.Close className="icon-button" aria-label={t('common.close')}>
              <X size={16} />
            </Dialog.Close>
          </header>
          <div className="drawer-body">
            {notice?.kind === 'error' && (
              <div className="warning-box error" role="alert">
                <p>{errorSentence(notice, t)}</p>
                <ErrorDetails detail={notice.detail} />
              </div>
            )}
            {notice?.kind === 'refused' && (
              <div className="warning-box error" role="alert">
                <p>
                  {t(notice.phrase.key, notice.phrase.values)}{' '}
                  {notice.hint && <span className="hint">{t(notice.hint.key, notice.hint.values)}</span>}
                </p>
              </div>
            )}
            {notice?.kind === 'refusedLines' && (
              <RefusedLinesBox save={notice.save} onSaveAnyway={saveAnyway} onKeepEditing={dismissDrawerNotice} />
            )}
            {notice?.kind === 'conflict' && (
              <ConflictBox
                text={t('hosts.drawer.conflict')}
                onReload={() => void readDrawerFile()}
                onOverwrite={() => save(true)}
              />
            )}
            {body}
          </div>
          <footer className="drawer-footer">
            <button type="button" className="button secondary" onClick={wholeConfig}>
              {t('hosts.drawer.wholeConfig')}
            </button>
            <span className="toolbar-spacer" />
            <button type="button" className="button secondary" disabled={state.saving} onClick={() => guarded(close)}>
              {t('common.cancel')}
            </button>
            <button
              type="button"
              className={`button ${removed ? 'destructive' : 'primary'}`}
              title={saveHint}
              disabled={state.file === null || state.saving || (!isNew && !dirty && !problemShown)}
              onClick={() => save()}
            >
              {removed ? t('hosts.drawer.deleteHost') : t('common.save')} <kbd>{saveHint}</kbd>
            </button>
          </footer>
          {/* Inside the sheet, so that the question is a layer of the sheet: modal over it, and
              it leaves with it. */}
          <DiscardQuestion
            open={confirm !== null}
            onKeep={() => setConfirm(null)}
            onDiscard={() => {
              const then = confirm;
              setConfirm(null);
              then?.();
            }}
            title={t('hosts.drawer.discardTitle')}
            text={t('hosts.drawer.discardText')}
            keep={t('hosts.drawer.keepEditing')}
            discard={t('hosts.drawer.discard')}
          />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
