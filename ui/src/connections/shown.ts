// Whether a page of the connections view is what the user sees, for the pages that stay made
// while hidden and must read again what they show when they come back into sight.
import { useEffect, useRef } from 'react';

import { useNavigation } from '../lib/navigation';
import { useConnections, type ConnectionsPage } from './pages';

export function useShownPage(page: ConnectionsPage): boolean {
  const inView = useNavigation((state) => state.view === 'connections');
  const current = useConnections((state) => state.page === page);
  return inView && current;
}

// Runs `action` each time `shown` turns true after the first render; the page's own start does
// the first read.
export function useWhenShownAgain(shown: boolean, action: () => void): void {
  const before = useRef(shown);
  const latest = useRef(action);
  latest.current = action;
  useEffect(() => {
    if (shown && !before.current) latest.current();
    before.current = shown;
  }, [shown]);
}
