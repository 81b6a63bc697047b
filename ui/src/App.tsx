// The root the module draws into "root": for now the product's mark and name with the running
// version; the shell with its views replaces it.
import { useT } from './i18n/lookup';
import { useAppInfo } from './lib/appInfo';

export function App() {
  const t = useT();
  const { info } = useAppInfo();
  return (
    <main className="start">
      <img className="start-logo" src="/logo.png" alt={t('app.name')} draggable={false} />
      <h1>{t('app.name')}</h1>
      <p className="start-byline">{t('app.byline')}</p>
      <p className="start-version" data-selectable>
        {info ? `v${info.version}` : t('common.loading')}
      </p>
    </main>
  );
}
