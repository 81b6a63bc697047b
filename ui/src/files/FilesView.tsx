// The files view: a failed connect's bar, the two panes, the command bar, the transfers panel,
// the label that follows a row drag, and files dropped from the operating system.
import { ArrowRightLeft, Copy, File, MoveRight, X } from 'lucide-react';
import { useEffect, useState } from 'react';

import { useT } from '../i18n/lookup';
import { useLanguage } from '../i18n/locale';
import { detailInline } from '../lib/errors';
import { isHost, listenHost } from '../lib/host';
import { useStore } from '../lib/store';
import { useTransfers } from './transfers';
import { usePanes } from './panes';
import { createDropHandler, dragHint, dragStore, type HostDragDrop } from './drag';
import { sourceId } from './model';
import { paneAt } from './pane';
import type { PaneIndex } from './panes';
import { MessageBar, PaneView, runCommand, type ConnectFailure } from './PaneView';
import { cancelTransfer, dismissTransfer, jobPercent, jobStatus, jobTitle, type TransferJob } from './transfers';

export const TRANSFER_CLOCK_MS = 500;

function TransferRow({ job, now }: { job: TransferJob; now: number }) {
  const t = useT();
  const language = useLanguage();
  const percent = jobPercent(job);
  const ended = job.finishedAt !== null;
  const Icon = job.mode === 'move' ? MoveRight : Copy;
  const title = jobTitle(job.request, t, job.state);
  return (
    <li className="transfer" data-state={job.state}>
      <Icon size={14} aria-hidden="true" />
      <div className="transfer-body">
        <div className="transfer-head">
          <span className="transfer-title" title={title}>
            {title}
          </span>
          {percent !== null && job.state === 'running' && <span className="transfer-percent">{percent}%</span>}
        </div>
        <div
          className="transfer-bar"
          data-indeterminate={percent === null && !ended ? '' : undefined}
          data-failed={job.state === 'failed' || undefined}
        >
          {/* An ended job without a share: a failed one's bar fills in the destructive colour, a
              cancelled one's stays empty. */}
          <span style={{ width: `${percent ?? (job.state === 'failed' ? 100 : 0)}%` }} />
        </div>
        <div
          className="transfer-status"
          title={job.state === 'failed' && job.error && detailInline(language) ? job.error.detail : undefined}
        >
          {jobStatus(job, now, t)}
        </div>
        {/* A running row keeps one height: the file line is there before its first name comes,
            so the Cancel button does not move under a pointer on its way to it. */}
        {job.state === 'running' && (
          <div className="transfer-current" title={job.current || undefined}>
            {job.current || '\u00a0'}
          </div>
        )}
      </div>
      {ended ? (
        <button
          type="button"
          className="icon-button"
          aria-label={t('transfer.dismiss')}
          title={t('transfer.dismiss')}
          onClick={() => dismissTransfer(job.key)}
        >
          <X size={14} aria-hidden="true" />
        </button>
      ) : (
        <button
          type="button"
          className="icon-button"
          aria-label={t('transfer.cancel')}
          title={t('transfer.cancel')}
          onClick={() => cancelTransfer(job.key)}
        >
          <X size={14} aria-hidden="true" />
        </button>
      )}
    </li>
  );
}

export function TransfersPanel() {
  const t = useT();
  const jobs = useTransfers((state) => state.transfers);
  const [now, setNow] = useState(Date.now());
  const running = jobs.some((job) => job.finishedAt === null);
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setNow(Date.now()), TRANSFER_CLOCK_MS);
    return () => clearInterval(timer);
  }, [running]);
  if (jobs.length === 0) return null;
  return (
    <section className="transfers" aria-label={t('transfer.title')}>
      <h2 className="transfers-title">{t('transfer.title')}</h2>
      <ul className="transfers-list">
        {jobs.map((job) => (
          <TransferRow key={job.key} job={job} now={Math.max(now, job.startedAt)} />
        ))}
      </ul>
    </section>
  );
}

function DragLabel() {
  const drag = useStore(dragStore, (state) => state);
  if (drag?.kind !== 'rows') return null;
  return (
    <div className="drag-label" style={{ left: drag.x + 14, top: drag.y + 14 }} aria-hidden="true">
      <File size={14} />
      <span>{drag.label}</span>
      <span className="drag-hint">{dragHint(drag.from, drag.target, drag.move)}</span>
    </div>
  );
}

function CommandBar() {
  const t = useT();
  const active = usePanes((state) => state.activePane);
  const run = (command: string) => {
    const pane = paneAt(active);
    if (pane) runCommand(pane, command);
  };
  const items: [string, string, string][] = [
    ['F5', 'files.section.keys.copy', 'copyToOther'],
    ['F6', 'files.section.keys.move', 'moveToOther'],
    ['F7', 'files.section.keys.folder', 'newFolder'],
    ['F8', 'files.section.keys.delete', 'trash'],
    ['Tab', 'files.section.keys.switchPane', 'switchPane'],
  ];
  return (
    <nav className="files-commands" aria-label={t('files.section.commands')}>
      {items.map(([key, label, command]) => (
        // The press must not take the focus from the pane's list.
        <button
          key={command}
          type="button"
          className="button ghost small"
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => run(command)}
        >
          <kbd>{key}</kbd> {t(label)}
        </button>
      ))}
      <span className="hint files-drag-hint" title={t('files.section.dragHint')}>
        <ArrowRightLeft size={12} aria-hidden="true" /> {t('files.section.dragHint')}
      </span>
    </nav>
  );
}

// Files dropped onto the window, in host mode only.
function useOperatingSystemDrop(): void {
  useEffect(() => {
    if (!isHost()) return;
    let stop: (() => Promise<unknown>) | null = null;
    let gone = false;
    const onDrop = createDropHandler();
    listenHost<HostDragDrop>('window.drag-drop', onDrop).then(
      (unlisten) => {
        if (gone) void unlisten();
        else stop = unlisten;
      },
      () => {},
    );
    return () => {
      gone = true;
      void stop?.();
      dragStore.set(null);
    };
  }, []);
}

export function FilesView() {
  const panes = usePanes((state) => state.panes);
  const [failure, setFailure] = useState<ConnectFailure | null>(null);
  useOperatingSystemDrop();
  return (
    <div className="files-view">
      {failure && <MessageBar message={failure} onClose={() => setFailure(null)} className="files-connect-failure" />}
      <div className="files-panes">
        {([0, 1] as PaneIndex[]).map((index) => (
          <PaneView
            key={`${index}:${sourceId(panes[index])}`}
            index={index}
            source={panes[index]}
            onConnectFailure={setFailure}
          />
        ))}
      </div>
      <CommandBar />
      <TransfersPanel />
      <DragLabel />
    </div>
  );
}
