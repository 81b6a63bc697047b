// What the page starts before it draws: the appearance and the language (both already applied
// by the start page's pre-paint script, now taken over by their stores), and the start-up calls
// that need the core, which a plain browser never sends.
import { startLanguage, currentLanguage } from './i18n/locale';
import { appSettingsApi } from './lib/api';
import { loadAppInfo } from './lib/appInfo';
import { hasCore } from './lib/host';
import { startAppearance } from './lib/theme';

export function startPage(): void {
  startAppearance();
  startLanguage();
  loadAppInfo();
  // The core's own texts for people (notifications, sign-in page) follow the interface's
  // language; a failure changes nothing here.
  if (hasCore()) appSettingsApi.setLocale(currentLanguage()).catch(() => {});
}
