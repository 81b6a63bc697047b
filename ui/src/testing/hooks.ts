// Hooks through which the end-to-end suites drive the page. They exist only while a WebDriver
// session controls the page (navigator.webdriver), never for a user.
import * as api from '../lib/api';
import { appInfoStore } from '../lib/appInfo';
import { currentNotices } from '../lib/notices';
import { platform } from '../lib/platform';
import { appearanceStore, cycle, setAccent, setPreference } from '../lib/theme';
import { languageStore } from '../i18n/locale';

const hooks = () => ({
  api,
  appearance: { get: appearanceStore.get, setPreference, setAccent, cycle },
  language: { get: languageStore.get },
  appInfo: { get: appInfoStore.get },
  notices: currentNotices,
  platform,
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
