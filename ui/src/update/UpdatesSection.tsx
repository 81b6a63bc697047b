// The updates block of the About section: the last check's outcome, the check button, the
// installed and latest versions, and the way to the new version (automatic installation, a
// command, or the downloads page) with the release notes.
import { AlertDialog } from 'radix-ui';
import { AlertTriangle, CheckCircle2, Download, Info, Loader2, RefreshCw } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';

import { DialogFrame } from '../components/DialogFrame';
import { ErrorDetails } from '../components/ErrorLine';
import { formatDate, formatNumber } from '../i18n/format';
import { errorKindText, useT } from '../i18n/lookup';
import { formatSize } from '../files/model';
import { useAppInfo } from '../lib/appInfo';
import { useCopy } from '../lib/clipboard';
import { showFailureNotice } from '../lib/errors';
import { hasCore } from '../lib/host';
import { openExternalLink } from '../lib/links';
import { pushNotice } from '../lib/notices';
import { relativeTime } from '../lib/relativeTime';
import { transferStore } from '../files/transfers';
import { terminalStore } from '../terminal/tabs';
import {
  availableRelease,
  checkForUpdates,
  displayedStatus,
  downloadPage,
  downloadPercent,
  installRoute,
  installUpdate,
  isInstallBusy,
  pacmanCommand,
  updateServer,
  useUpdate,
  type InstallState,
  type UpdateError,
  type UpdateStatus,
} from './store';

const CHECK_TEXTS = new Set(['network', 'timeout', 'serviceUnavailable', 'http', 'other']);
const INSTALL_TEXTS = new Set([
  'network',
  'timeout',
  'serviceUnavailable',
  'http',
  'updateSignature',
  'updateFailed',
  'notSupported',
  'cancelled',
  'busy',
  'other',
]);

// Causes the check words itself: the kind alone (notSupported) would blame this computer.
const CHECK_CAUSES = new Set(['plainHttpServer']);

function errorText(t: ReturnType<typeof useT>, error: UpdateError, group: 'errors' | 'installErrors'): string {
  if (group === 'errors' && error.cause !== undefined && CHECK_CAUSES.has(error.cause))
    return t(`update.errors.${error.cause}`);
  const known = group === 'errors' ? CHECK_TEXTS : INSTALL_TEXTS;
  if (known.has(error.kind)) return t(`update.${group}.${error.kind}`);
  return errorKindText(error.kind) ?? t('errors.fallback');
}

const BADGE_TONES: Record<Exclude<UpdateStatus, 'idle' | 'checking'>, string> = {
  available: 'brand',
  upToDate: 'ok',
  noRelease: 'muted',
  error: 'danger',
};
const STATUS_ICONS = {
  idle: Info,
  checking: Info,
  available: Download,
  upToDate: CheckCircle2,
  noRelease: Info,
  error: AlertTriangle,
};

// The terminals and running transfers an installation would end.
export function openWork(): { terminals: number; transfers: number } {
  const { terminals } = terminalStore.get();
  const { transfers } = transferStore.get();
  return {
    terminals: terminals.length,
    transfers: transfers.filter(
      (job) => job.state === 'starting' || job.state === 'scanning' || job.state === 'running',
    ).length,
  };
}

// A clock that moves on every minute, for "Last checked".
function useMinuteClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

function ConfirmDialog({
  version,
  work,
  onConfirm,
  onClose,
}: {
  version: string;
  work: { terminals: number; transfers: number } | null;
  onConfirm: () => void;
  onClose: () => void;
}) {
  const t = useT();
  return (
    <DialogFrame alert open={work !== null} onClose={onClose}>
      <AlertDialog.Title className="dialog-title">{t('update.confirm.title')}</AlertDialog.Title>
      <AlertDialog.Description className="dialog-text">{t('update.confirm.text', { version })}</AlertDialog.Description>
      <ul className="dialog-text">
        {work !== null && work.terminals > 0 && <li>{t('update.confirm.terminals', { count: work.terminals })}</li>}
        {work !== null && work.transfers > 0 && <li>{t('update.confirm.transfers', { count: work.transfers })}</li>}
      </ul>
      <div className="dialog-actions">
        <AlertDialog.Cancel className="button secondary">{t('common.cancel')}</AlertDialog.Cancel>
        <AlertDialog.Action className="button primary" onClick={onConfirm}>
          {t('update.confirm.action')}
        </AlertDialog.Action>
      </div>
    </DialogFrame>
  );
}

function ProgressLine({ install, version }: { install: InstallState; version: string }) {
  const t = useT();
  const percent = downloadPercent(install);
  let line = t('update.install.restarting');
  if (install.phase === 'installing') line = t('update.install.installing');
  if (install.phase === 'downloading') {
    line =
      install.downloaded > 0 || install.total !== null ? t('update.install.downloading') : t('update.install.waiting');
  }
  let bytes = '';
  if (install.phase === 'downloading' && install.downloaded > 0) {
    bytes =
      percent === null
        ? formatSize(install.downloaded, t)
        : t('update.install.bytes', {
            done: formatSize(install.downloaded, t),
            total: formatSize(install.total ?? 0, t),
            percent: formatNumber(percent / 100, { style: 'percent', maximumFractionDigits: 0 }),
          });
  }
  const value = install.phase === 'restarting' ? 100 : percent;
  return (
    <div className="update-progress">
      <p className="update-progress-line">
        <Loader2 size={14} className="spinner" aria-hidden="true" />
        <span>{line}</span>
        {bytes && <span className="update-bytes">{bytes}</span>}
      </p>
      <div
        className="progress-bar"
        role="progressbar"
        aria-label={t('update.install.progressLabel', { version })}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={value ?? undefined}
        data-indeterminate={value === null ? '' : undefined}
      >
        <div className="progress-fill" style={{ width: `${value ?? 0}%` }} />
      </div>
      {install.phase === 'installing' && <p className="hint">{t('update.install.installingNote')}</p>}
      {install.phase === 'restarting' && <p className="hint">{t('update.install.restartingNote')}</p>}
      {install.phase === 'downloading' && (
        <span className="sr-only" role="status">
          {t('update.install.downloading')}
        </span>
      )}
    </div>
  );
}

function CommandRoute({ version }: { version: string }) {
  const t = useT();
  const { copied, copy } = useCopy();
  const command = pacmanCommand(updateServer(), version);
  const copyCommand = async () => {
    if (!(await copy('command', command))) pushNotice({ tone: 'error', text: t('update.manual.copyFailed') });
  };
  return (
    <div className="update-manual">
      <p>{t('update.manual.pacmanText')}</p>
      <pre className="update-command" data-selectable>
        <span aria-hidden="true" className="update-prompt">
          ${' '}
        </span>
        {command}
      </pre>
      <button type="button" className="button secondary" onClick={() => void copyCommand()}>
        {copied === 'command' ? t('update.manual.copied') : t('update.manual.copy')}
      </button>
      <p className="hint">{t('update.manual.aur', { name: 'pellmora-bin', command: 'yay -S pellmora-bin' })}</p>
    </div>
  );
}

function PageRoute({ version }: { version: string }) {
  const t = useT();
  const open = () => {
    openExternalLink(downloadPage(updateServer())).catch((rejection: unknown) => {
      showFailureNotice(t('update.linkFailed'), rejection);
    });
  };
  return (
    <div className="update-manual">
      <button type="button" className="button secondary" onClick={open}>
        {t('update.manual.openPage')}
      </button>
      <p className="hint">{t('update.manual.pageText', { version })}</p>
    </div>
  );
}

export function UpdatesSection() {
  const t = useT();
  const state = useUpdate((update) => update);
  const appVersion = useAppInfo().info?.version ?? null;
  const now = useMinuteClock();
  const core = hasCore();
  const [work, setWork] = useState<{ terminals: number; transfers: number } | null>(null);
  const block = useRef<HTMLElement>(null);
  const installArea = useRef<HTMLDivElement>(null);
  const [outlined, setOutlined] = useState(false);
  const shown = displayedStatus(state);
  const release = availableRelease(state);
  const route = installRoute(state);
  const busy = isInstallBusy(state.install);
  const checking = state.status === 'checking';

  const startInstall = () => {
    const open = openWork();
    if (open.terminals > 0 || open.transfers > 0) setWork(open);
    else void installUpdate();
  };

  // The install area takes the focus when its phase changes and nothing else holds it.
  const phase = state.install.phase;
  useEffect(() => {
    const area = installArea.current;
    if (!area || (document.activeElement && document.activeElement !== document.body)) return;
    const button = area.querySelector<HTMLButtonElement>('button:not([disabled])');
    (button ?? area).focus();
  }, [phase]);

  // Asked to come into view (the title-bar button).
  const seenReveal = useRef(state.reveal);
  useEffect(() => {
    if (state.reveal === seenReveal.current) return;
    seenReveal.current = state.reveal;
    const element = block.current;
    if (!element) return;
    const reduced = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
    element.scrollIntoView?.({ behavior: reduced ? 'auto' : 'smooth', block: 'start' });
    const button = installArea.current?.querySelector<HTMLButtonElement>('button:not([disabled])');
    (button ?? element).focus();
    setOutlined(true);
    const timer = setTimeout(() => setOutlined(false), 1600);
    return () => clearTimeout(timer);
  }, [state.reveal]);

  let status = t('update.status.idle');
  if (state.status === 'checking') status = t('update.status.checking');
  if (state.status === 'available' && release) status = t('update.status.available', { version: release.version });
  if (state.status === 'upToDate') status = t('update.status.upToDate');
  if (state.status === 'noRelease') status = t('update.status.noRelease');
  if (state.status === 'error' && state.error)
    status = t('update.status.error', { error: errorText(t, state.error, 'errors') });

  let sub = t('update.auto');
  if (!core) sub = t('about.webPreview');
  else if (state.lastCheckedAt !== null)
    sub = t('update.lastChecked', { when: relativeTime(state.lastCheckedAt, now) });

  const latest = state.check?.latest ?? null;
  const published = latest?.publishedAt ? Date.parse(latest.publishedAt) : NaN;
  const notes = (latest?.notes ?? '').replace(/\r\n?/g, '\n').trim();
  const StatusIcon = STATUS_ICONS[shown];

  return (
    <section
      className="settings-block updates-block"
      ref={block}
      tabIndex={-1}
      data-outlined={outlined ? '' : undefined}
    >
      <h3>
        {t('update.title')}
        {shown !== 'idle' && shown !== 'checking' && (
          <span className={`badge ${BADGE_TONES[shown]}`}>{t(`update.badge.${shown}`)}</span>
        )}
      </h3>
      <div className="card">
        <div className="update-head">
          <span className={`update-tile ${shown}`}>
            <StatusIcon size={18} aria-hidden="true" />
          </span>
          <div>
            <p className="update-status" role="status" aria-live="polite">
              {status}
            </p>
            {state.status === 'error' && <ErrorDetails detail={state.error?.message} className="update-error-detail" />}
            <p className="hint">{sub}</p>
          </div>
          <button
            type="button"
            className="button secondary"
            disabled={checking || !core || busy}
            onClick={() => void checkForUpdates({ manual: true })}
          >
            {checking ? (
              <Loader2 size={14} className="spinner" aria-hidden="true" />
            ) : (
              <RefreshCw size={14} aria-hidden="true" />
            )}
            {checking ? t('update.checking') : t('update.check')}
          </button>
        </div>
        <dl className="update-details">
          <div>
            <dt>{t('update.current')}</dt>
            <dd>{state.check?.current ?? appVersion ?? '…'}</dd>
          </div>
          <div>
            <dt>{t('update.latest')}</dt>
            <dd>
              {latest ? (
                <>
                  {release ? <strong>{latest.version}</strong> : latest.version}
                  {!Number.isNaN(published) && ` · ${t('update.publishedOn', { date: formatDate(published) })}`}
                </>
              ) : (
                t('common.none')
              )}
            </dd>
          </div>
        </dl>
        {release && (
          <div className="update-install" ref={installArea} tabIndex={-1}>
            {route === 'automatic' && state.install.phase === 'idle' && (
              <>
                <button type="button" className="button secondary" disabled={!core} onClick={startInstall}>
                  {t('update.install.action', { version: release.version })}
                </button>
                <p className="hint">{t('update.install.note')}</p>
              </>
            )}
            {route === 'automatic' && busy && <ProgressLine install={state.install} version={release.version} />}
            {route === 'automatic' && state.install.phase === 'failed' && (
              <div className="alert danger" role="alert">
                <p>{t('update.install.failed', { error: errorText(t, state.install.error, 'installErrors') })}</p>
                <ErrorDetails detail={state.install.error.message} className="update-error-detail" />
                <button type="button" className="button secondary" onClick={startInstall}>
                  {t('common.retry')}
                </button>
              </div>
            )}
            {route === 'command' && <CommandRoute version={release.version} />}
            {route === 'page' && <PageRoute version={release.version} />}
            {notes && (
              <details className="update-notes">
                <summary>{t('update.notes')}</summary>
                <pre aria-label={t('update.notesLabel', { version: release.version })} data-selectable tabIndex={0}>
                  {notes}
                </pre>
              </details>
            )}
          </div>
        )}
      </div>
      <ConfirmDialog
        version={release?.version ?? ''}
        work={work}
        onClose={() => setWork(null)}
        onConfirm={() => {
          setWork(null);
          void installUpdate();
        }}
      />
    </section>
  );
}
