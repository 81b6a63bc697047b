// Hooks through which the end-to-end suites drive the page. They exist only while a WebDriver
// session controls the page (navigator.webdriver), never for a user.
import { accountStore, loadAccount, signOut } from '../lib/account';
import * as api from '../lib/api';
import { appInfoStore } from '../lib/appInfo';
import { showErrorNotice } from '../lib/errors';
import { currentNotices } from '../lib/notices';
import { occlusion, openOverlays } from '../lib/overlays';
import { loadOrgs, orgStore } from '../lib/orgs';
import { platform } from '../lib/platform';
import { syncStore } from '../lib/sync';
import { openSettings, showView, workspaceStore } from '../lib/workspace';
import { appearanceStore, cycle, setAccent, setPreference } from '../lib/theme';
import { languageStore, setPreference as setLanguagePreference } from '../i18n/locale';
import { translate } from '../i18n/lookup';
import { updateStore } from '../update/store';

const hooks = () => ({
  api,
  appearance: { get: appearanceStore.get, setPreference, setAccent, cycle },
  language: { get: languageStore.get, setPreference: setLanguagePreference, translate },
  appInfo: { get: appInfoStore.get },
  account: { get: accountStore.get, subscribe: accountStore.subscribe, load: loadAccount, signOut },
  sync: { get: syncStore.get },
  orgs: { get: orgStore.get, load: loadOrgs },
  notices: currentNotices,
  showErrorNotice,
  platform,
  workspace: { get: workspaceStore.get, showView, openSettings },
  openOverlays: openOverlays.get,
  update: { get: updateStore.get },
  occlusion: { count: occlusion.count, occluded: occlusion.occluded },
});

declare global {
  interface Window {
    __PEL_TEST__: ReturnType<typeof hooks>;
  }
}

export function installTestHooks(): void {
  if (navigator.webdriver !== true) return;
  Object.defineProperty(window, '__PEL_TEST__', { value: Object.freeze(hooks()) });
}
