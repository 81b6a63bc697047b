// The page's own window buttons and drag areas, drawn where the window has no system frame.
import { Copy, Minus, Square, X } from 'lucide-react';
import { useEffect, useState } from 'react';

import { useT } from '../i18n/lookup';
import { hasCore, hostWindow, listenHost } from '../lib/host';
import { platform, type Platform } from '../lib/platform';

// Elements carrying this attribute move the window when pressed on directly (not on an element
// inside them); a double click toggles maximised.
export const DRAG_ATTRIBUTE = 'data-window-drag';

export function customChrome(on: Platform = platform): boolean {
  return on === 'windows' && hasCore();
}

// Spread onto every drag area: nothing without custom chrome.
export function dragArea(enabled: boolean): Record<string, string> {
  return enabled ? { [DRAG_ATTRIBUTE]: '' } : {};
}

function onPress(event: MouseEvent): void {
  if (event.button !== 0) return;
  const target = event.target;
  if (!(target instanceof Element) || !target.hasAttribute(DRAG_ATTRIBUTE)) return;
  event.preventDefault();
  const operation = event.detail === 2 ? hostWindow.toggleMaximize() : hostWindow.startDragging();
  operation.catch(() => {});
}

export function useWindowDrag(enabled: boolean): void {
  useEffect(() => {
    if (!enabled) return;
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [enabled]);
}

// The window's state is asked when the buttons appear and after every resize: maximising by a
// double click on the title bar changes the button too. A failed query changes nothing.
export function WindowButtons() {
  const t = useT();
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    let live = true;
    let stop: (() => Promise<unknown>) | null = null;
    const query = () => {
      hostWindow.isMaximized().then(
        (value) => {
          if (live && typeof value === 'boolean') setMaximized(value);
        },
        () => {},
      );
    };
    query();
    listenHost('window.resized', query).then(
      (unlisten) => {
        if (live) stop = unlisten;
        else unlisten().catch(() => {});
      },
      () => {},
    );
    return () => {
      live = false;
      stop?.().catch(() => {});
    };
  }, []);

  const ignore = () => {};
  return (
    <div className="window-buttons">
      <button
        type="button"
        className="window-button"
        aria-label={t('shell.window.minimize')}
        title={t('shell.window.minimize')}
        onClick={() => hostWindow.minimize().catch(ignore)}
      >
        <Minus size={16} aria-hidden="true" />
      </button>
      <button
        type="button"
        className="window-button"
        aria-label={maximized ? t('shell.window.restore') : t('shell.window.maximize')}
        title={maximized ? t('shell.window.restore') : t('shell.window.maximize')}
        onClick={() => hostWindow.toggleMaximize().catch(ignore)}
      >
        {maximized ? <Copy size={14} aria-hidden="true" /> : <Square size={14} aria-hidden="true" />}
      </button>
      <button
        type="button"
        className="window-button close"
        aria-label={t('shell.window.close')}
        title={t('shell.window.close')}
        onClick={() => hostWindow.close().catch(ignore)}
      >
        <X size={16} aria-hidden="true" />
      </button>
    </div>
  );
}
