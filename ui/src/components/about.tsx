// The pieces that show the application information: the About details, the one-line summary,
// the licence line, the logo tile and the link buttons.
import { Check, Copy, ExternalLink } from 'lucide-react';

import { Tip } from './Tip';
import { useT } from '../i18n/lookup';
import { commitUrl, formatBuildDate, formatSystem, isKnownCommit, type AppInfoState } from '../lib/appInfo';
import { useCopy } from '../lib/clipboard';
import { isMockPreview } from '../lib/host';
import { links, useLinkOpener } from '../lib/links';

export function AppLogo() {
  return (
    <div className="app-logo" aria-hidden="true">
      <img src="/logo.png" alt="" width={32} height={32} draggable={false} />
    </div>
  );
}

export function LicenseLine() {
  const t = useT();
  return <p className="license-line">{t('about.license')}</p>;
}

function LinkButton({ name, url }: { name: string; url: string }) {
  const t = useT();
  const open = useLinkOpener();
  return (
    <Tip text={url}>
      <button
        type="button"
        className="link-button"
        aria-label={t('about.openSite', { site: name })}
        onClick={() => open(url)}
      >
        {name}
        <ExternalLink size={12} aria-hidden="true" />
      </button>
    </Tip>
  );
}

export function AboutDetails({ state }: { state: AppInfoState }) {
  const t = useT();
  const copy = useCopy();
  const open = useLinkOpener();
  const { info, failed, unavailable } = state;
  const placeholder = !info && !failed && !unavailable ? '…' : t('about.unknown');
  const system = info ? formatSystem(info) : unavailable ? t('about.webPreview') : placeholder;
  const commitLink = info ? commitUrl(info) : null;

  let commit;
  if (info && isKnownCommit(info.commit)) {
    const copied = copy.copied === 'commit';
    commit = (
      <span className="commit">
        <Tip text={info.commit}>
          <code data-selectable>{info.commitShort}</code>
        </Tip>
        <button
          type="button"
          className="icon-button small"
          aria-label={copied ? t('common.copied') : t('about.copyCommit')}
          onClick={() => void copy.copy('commit', info.commit)}
        >
          {copied ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
        </button>
        {commitLink && (
          <button
            type="button"
            className="icon-button small"
            aria-label={t('about.openCommit', { commit: info.commitShort })}
            onClick={() => open(commitLink)}
          >
            <ExternalLink size={14} aria-hidden="true" />
          </button>
        )}
        {info.dirty && (
          <Tip text={t('about.commitDirtyHint')}>
            <span className="badge warn">{t('about.commitDirty')}</span>
          </Tip>
        )}
      </span>
    );
  } else {
    commit = info ? t('about.unknown') : placeholder;
  }

  return (
    <>
      <dl className="about-details">
        <dt>{t('about.version')}</dt>
        <dd>
          <code data-selectable>{info ? info.version : placeholder}</code>
        </dd>
        <dt>{t('about.commit')}</dt>
        <dd>{commit}</dd>
        <dt>{t('about.buildDate')}</dt>
        <dd>{info ? formatBuildDate(info.buildDate) : placeholder}</dd>
        <dt>{t('about.system')}</dt>
        <dd>{isMockPreview() && info ? t('about.systemMock', { system }) : system}</dd>
        <dt>{t('about.project')}</dt>
        <dd>
          <LinkButton name={t('app.platform')} url={links.projectSite} />
        </dd>
        <dt>{t('about.developer')}</dt>
        <dd>
          <LinkButton name={t('app.platform')} url={links.developerSite} />
        </dd>
      </dl>
      {copy.error && <p className="error-line">{copy.error}</p>}
    </>
  );
}

export function AppInfoLine({ state }: { state: AppInfoState }) {
  const t = useT();
  const { info, failed, unavailable } = state;
  let left: string;
  if (isMockPreview()) left = t('shell.appInfo.webPreviewMock');
  else if (unavailable) left = t('shell.appInfo.webPreview');
  else if (info) left = formatSystem(info);
  else if (failed) left = t('shell.appInfo.coreFailed');
  else left = '…';
  return (
    <div className="app-info-line">
      <span className="app-info-left">{left}</span>
      {info && <span>v{info.version}</span>}
    </div>
  );
}
