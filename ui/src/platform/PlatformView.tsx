// The view "platform": the service's own pages in a native panel that the core lays over the
// page's content area. The page draws the toolbar and what shows under (or instead of) the
// panel; the placer keeps the panel at the content area while this view is current and nothing
// of the page's own overlays is on screen.
import { ArrowLeft, ExternalLink, Loader2, RotateCw, TriangleAlert } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';

import { ErrorDetails } from '../components/ErrorLine';
import { Tip } from '../components/Tip';
import { useT } from '../i18n/lookup';
import { loadAccount } from '../account/store';
import { platformViewApi } from '../lib/api';
import { errorPhrase, errorSentence, isErrorRecord, showErrorNotice } from '../lib/errors';
import { hasCore } from '../lib/host';
import { useOccluded } from '../lib/overlays';
import { onPanelSignedOut, panelStore, subscribePanel, updatePanel, usePanel, type PanelMode } from './panel';
import { panelRect, PanelPlacer } from './placer';
import '../styles/platform.css';

function makePlacer(): PanelPlacer {
  const onShown = ({ mode }: { mode: PanelMode }) =>
    panelStore.set((state) => (state.mode === mode && state.error === null ? state : { ...state, mode, error: null }));
  const onShowFailed = (rejection: unknown) => {
    // Signed out meanwhile: the account reloads and the shell takes the view away.
    if (isErrorRecord(rejection) && rejection.kind === 'notSignedIn') void loadAccount();
    else updatePanel({ error: errorPhrase(rejection) });
  };
  return new PanelPlacer(platformViewApi, onShown, onShowFailed);
}

// Wants the content area's rectangle while `wanted` holds, measured at once and again after a
// size change of the area or the window (once per frame at most); no rectangle otherwise.
function usePlacement(placer: PanelPlacer, area: HTMLElement | null, wanted: boolean): void {
  useEffect(() => {
    if (!wanted || !area) {
      placer.update(null);
      return;
    }
    let frame: number | null = null;
    const measure = () => {
      frame = null;
      const box = area.getBoundingClientRect();
      placer.update(panelRect(box, window.innerWidth, window.innerHeight));
    };
    const schedule = () => {
      if (frame === null) frame = requestAnimationFrame(measure);
    };
    measure();
    const observer = new ResizeObserver(schedule);
    observer.observe(area);
    window.addEventListener('resize', schedule);
    return () => {
      observer.disconnect();
      window.removeEventListener('resize', schedule);
      if (frame !== null) cancelAnimationFrame(frame);
      placer.update(null);
    };
  }, [placer, area, wanted]);
}

function run(command: () => Promise<unknown>): void {
  command().catch((rejection: unknown) => showErrorNotice(rejection));
}

export function PlatformView({ active }: { active: boolean }) {
  const t = useT();
  const core = hasCore();
  const panel = usePanel((state) => state);
  const occluded = useOccluded();
  const [placer] = useState(makePlacer);
  const [area, setArea] = useState<HTMLDivElement | null>(null);

  useEffect(() => {
    subscribePanel();
    // The service's web session ended: the account may have ended with it; if not, the panel
    // is shown afresh.
    return onPanelSignedOut(() => {
      void loadAccount().then(() => placer.reopen());
    });
  }, [placer]);
  usePlacement(placer, area, core && active && !occluded);

  const title = panel.title.trim() || t('app.platform');
  const known = panel.mode !== null;
  return (
    <section className="platform-view" aria-label={t('platformView.label')}>
      <div className="platform-toolbar">
        {panel.signedOut ? (
          <div className="platform-warning" role="status">
            <TriangleAlert size={16} aria-hidden="true" />
            <span>{t('platformView.signedOut')}</span>
            <button type="button" className="button secondary small" onClick={() => run(platformViewApi.reload)}>
              {t('platformView.signInAgain')}
            </button>
          </div>
        ) : (
          <div className="platform-page" title={panel.url ?? undefined}>
            <img className="platform-mark" src="/logo.png" alt="" draggable={false} />
            <span className="sr-only">{t('platformView.page')}: </span>
            <span className="platform-title">{title}</span>
          </div>
        )}
        <div className="platform-controls" role="group" aria-label={t('platformView.controls')}>
          <ToolButton label={t('platformView.back')} disabled={!known} onClick={() => run(platformViewApi.back)}>
            <ArrowLeft size={16} aria-hidden="true" />
          </ToolButton>
          <ToolButton label={t('platformView.reload')} disabled={!known} onClick={() => run(platformViewApi.reload)}>
            <RotateCw size={16} aria-hidden="true" />
          </ToolButton>
          {core && (
            <ToolButton label={t('platformView.openExternal')} onClick={() => run(platformViewApi.openExternal)}>
              <ExternalLink size={16} aria-hidden="true" />
            </ToolButton>
          )}
        </div>
        {/* Laid over the toolbar's foot, so that it never moves the content area. */}
        {panel.loading && (
          <div className="platform-loading" role="progressbar" aria-label={t('platformView.loading')}>
            <span />
          </div>
        )}
      </div>
      <div className="platform-content" ref={setArea}>
        <PanelContent core={core} placer={placer} />
      </div>
    </section>
  );
}

function ToolButton({
  label,
  disabled,
  onClick,
  children,
}: {
  label: string;
  disabled?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <Tip text={label}>
      <button type="button" className="icon-button" aria-label={label} disabled={disabled} onClick={onClick}>
        {children}
      </button>
    </Tip>
  );
}

// What lies under the native panel, or shows in its place.
function PanelContent({ core, placer }: { core: boolean; placer: PanelPlacer }) {
  const t = useT();
  const mode = usePanel((state) => state.mode);
  const error = usePanel((state) => state.error);
  if (!core) return <p className="platform-state">{t('about.webPreview')}</p>;
  if (error) {
    return (
      <div className="platform-state" role="alert">
        <h2>{t('platformView.errorTitle')}</h2>
        <p>{errorSentence(error, t)}</p>
        <ErrorDetails detail={error.detail} className="platform-detail" />
        <button
          type="button"
          className="button primary small"
          onClick={() => {
            updatePanel({ error: null });
            placer.reopen();
          }}
        >
          {t('platformView.retry')}
        </button>
      </div>
    );
  }
  if (mode === 'window') {
    return (
      <div className="platform-state">
        <h2>{t('platformView.windowTitle')}</h2>
        <p>{t('platformView.windowText')}</p>
        <button type="button" className="button secondary small" onClick={() => placer.reopen()}>
          {t('platformView.windowReopen')}
        </button>
      </div>
    );
  }
  if (mode === 'embedded') return <img className="platform-faint-mark" src="/logo.png" alt="" draggable={false} />;
  return (
    <div className="platform-state">
      <Loader2 size={20} className="spinner" aria-hidden="true" />
      <h2>{t('platformView.opening')}</h2>
      <p>{t('platformView.openingHint')}</p>
    </div>
  );
}
