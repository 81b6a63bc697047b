// The root the module draws into "root": for now the product's mark and name with the running
// version; the shell with its views replaces it.
import { translate } from './i18n/lookup';
import { useLanguage } from './i18n/locale';
import { useAppInfo } from './lib/appInfo';

export function App() {
  useLanguage();
  const { info } = useAppInfo();
  return (
    <main className="start">
      <img className="start-logo" src="/logo.png" alt={translate('app.name')} draggable={false} />
      <h1>{translate('app.name')}</h1>
      <p className="start-byline">{translate('app.byline')}</p>
      <p className="start-version" data-selectable>
        {info ? `v${info.version}` : translate('common.loading')}
      </p>
    </main>
  );
}
