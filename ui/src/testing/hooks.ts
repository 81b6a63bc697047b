// Hooks through which the end-to-end suites drive the page. They exist only while a WebDriver
// session controls the page (navigator.webdriver), never for a user.
import { accountStore, loadAccount, signOut } from '../account/store';
import * as api from '../lib/api';
import { appInfoStore } from '../lib/appInfo';
import { showErrorNotice } from '../lib/errors';
import { currentNotices } from '../lib/notices';
import { occlusion, openOverlays } from '../lib/overlays';
import { loadOrgs, orgStore } from '../sync/orgs';
import { platform } from '../lib/platform';
import { syncStore } from '../sync/store';
import { logStore, wordedLog } from '../lib/log';
import { navigationStore, openSettings, showView } from '../lib/navigation';
import { paneStore } from '../files/panes';
import { jobTitle, transferStore } from '../files/transfers';
import { hostListStore } from '../hosts/store';
import { sessionStore } from '../sessions/store';
import { terminalStore } from '../terminal/tabs';
import { appearanceStore, cycle, setAccent, setPreference } from '../lib/theme';
import { choosePreference as setLanguagePreference, languageStore } from '../i18n/locale';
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
  // The page's session state as one record, the way the suites read it.
  workspace: {
    get: () => ({
      ...navigationStore.get(),
      ...hostListStore.get(),
      ...sessionStore.get(),
      ...terminalStore.get(),
      ...logStore.get(),
      // Each entry's sentence in the language in force, as the logs page shows it.
      log: wordedLog(logStore.get().log, translate),
      ...paneStore.get(),
      ...transferStore.get(),
    }),
    showView,
    openSettings,
    // A transfer's title as its row shows it in the language in force.
    transferTitle: jobTitle,
  },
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
