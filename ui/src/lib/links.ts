// Opening addresses outside the page. The addresses the interface links to come from the core's
// link allow-list, compiled in by the build (see linkConstants.ts at the top of ui/).
import { useCallback } from 'react';

import { translate } from '../i18n/lookup';
import { openAppUrl } from './api';
import { showFailureNotice } from './errors';
import { hasCore } from './host';

declare const __PELLMORA_LINKS__: {
  PELLMORA_SERVICE_URL: string;
  PELLMORA_COMPANY_WEB_HOST: string;
  PELLMORA_SOURCE_HOSTING_HOST: string;
  PELLMORA_SOURCE_ACCOUNT_PATH_PREFIX: string;
  PELLMORA_SOURCE_REPOSITORY: string;
};

const built = __PELLMORA_LINKS__;

export const links = {
  // The service's public web site.
  projectSite: built.PELLMORA_SERVICE_URL,
  developerSite: `https://${built.PELLMORA_COMPANY_WEB_HOST}`,
  repository: `https://${built.PELLMORA_SOURCE_HOSTING_HOST}${built.PELLMORA_SOURCE_ACCOUNT_PATH_PREFIX}${built.PELLMORA_SOURCE_REPOSITORY}`,
};

// Inside the host (or the demo preview) the core opens the address, and refuses any that is not
// on its allow-list; the page does not check addresses itself. A plain browser opens a new tab
// that knows nothing of this page.
export async function openExternalLink(url: string): Promise<void> {
  if (!hasCore()) {
    window.open(url, '_blank', 'noopener,noreferrer');
    return;
  }
  await openAppUrl(url);
}

export function useLinkOpener(): (url: string) => void {
  return useCallback((url: string) => {
    openExternalLink(url).catch((rejection: unknown) => {
      showFailureNotice(translate('about.linkFailed'), rejection);
    });
  }, []);
}
