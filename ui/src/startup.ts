// What the page starts before it draws: the appearance and the language (both already applied
// by the start page's pre-paint script, now taken over by their stores), and the start-up calls
// that need the core, which a plain browser never sends.
import { currentLanguage, languageStore, startLanguage } from './i18n/locale';
import { appSettingsApi } from './lib/api';
import { loadAppInfo } from './lib/appInfo';
import { loadHomeFolder } from './lib/homeFolder';
import { hasCore } from './lib/host';
import { startAppearance } from './lib/theme';

let handedOver = false;

// The core's own texts for people (notifications, sign-in page, sync log lines) follow the
// interface's language: it hears the language in force once at start and after every change;
// a failure changes nothing here.
function handLanguageToCore(): void {
  if (handedOver || !hasCore()) return;
  handedOver = true;
  let sent = currentLanguage();
  appSettingsApi.setLocale(sent).catch(() => {});
  languageStore.subscribe(() => {
    const locale = currentLanguage();
    if (locale === sent) return;
    sent = locale;
    appSettingsApi.setLocale(locale).catch(() => {});
  });
}

// Resolves once the page can draw: when the dictionary of the language in force is loaded.
export function startPage(): Promise<void> {
  startAppearance();
  const language = startLanguage();
  loadAppInfo();
  handLanguageToCore();
  loadHomeFolder();
  return language;
}
