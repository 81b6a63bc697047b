// The Windows Terminal page: where Windows Terminal was found, the core's warnings, and the
// program's profiles as cards that open, edit and delete them.
import '../styles/wt.css';

import { Loader2, MoreHorizontal, Plus, RefreshCw, TriangleAlert } from 'lucide-react';
import { Dialog, DropdownMenu } from 'radix-ui';
import { useState } from 'react';

import { DialogFrame } from '../components/DialogFrame';
import { ErrorLine } from '../components/ErrorLine';
import { Overlay } from '../components/Overlay';
import { Tip } from '../components/Tip';
import { useT } from '../i18n/lookup';
import { errorPhrase, type ErrorPhrase } from '../lib/errors';
import { readJsonPref, writeJsonPref } from '../lib/prefs';
import type { WtProfile, WtState } from '../lib/types';
import { useHostList } from '../hosts/store';
import { LoadFailed } from '../components/PageParts';
import { ProfilePreview } from './profileLook';
import { deleteWtProfile, loadWtState, openWtEditor, openWtProfile, useWtStore, wtProfileForHost } from './store';

export const RESTART_HINT_KEY = 'wt.restartHintHidden';
const HOST_BUTTONS = 6;

export function WtStatusLine({ data }: { data: WtState | null }) {
  const t = useT();
  if (data === null) return <p className="hint">Windows Terminal</p>;
  if (data.wtPath === null && data.installs.length === 0) {
    return (
      <p className="hint wt-status warn">
        <TriangleAlert size={14} aria-hidden="true" />
        {t('wt.page.notFound')}
      </p>
    );
  }
  const labels =
    data.installs.length > 0 ? data.installs.map((install) => install.label).join(', ') : 'Windows Terminal';
  return (
    <p className="hint wt-status">
      <span className="wt-dot" aria-hidden="true" />
      <span>
        {labels}
        {data.fragmentPath && (
          <>
            {' · '}
            <span className="mono" data-selectable title={data.fragmentPath}>
              {data.fragmentPath}
            </span>
          </>
        )}
      </span>
    </p>
  );
}

function WtProfileCard({
  profile,
  data,
  aliases,
  ask,
}: {
  profile: WtProfile;
  data: WtState;
  aliases: Set<string> | null;
  ask: (profile: WtProfile) => void;
}) {
  const t = useT();
  const [opening, setOpening] = useState(false);
  const [error, setError] = useState<ErrorPhrase | null>(null);
  const scheme = data.schemes.find((entry) => entry.name === profile.colorScheme) ?? null;
  const edit = () => openWtEditor({ profile, host: null });
  const open = async () => {
    setError(null);
    setOpening(true);
    try {
      await openWtProfile(profile.id);
    } catch (rejection) {
      setError(errorPhrase(rejection));
    } finally {
      setOpening(false);
    }
  };
  const hostMissing = profile.kind === 'ssh' && aliases !== null && !aliases.has(profile.host ?? '');
  return (
    <article className="wt-card" data-profile={profile.id}>
      <button
        type="button"
        className="wt-card-preview"
        aria-label={t('wt.page.editProfile', { name: profile.name })}
        onClick={edit}
      >
        <ProfilePreview
          compact
          look={{
            name: profile.name,
            icon: profile.icon,
            kind: profile.kind,
            host: profile.host ?? '',
            command: profile.command,
            scheme,
            tabColor: profile.tabColor,
            fontFace: profile.fontFace,
            fontSize: profile.fontSize,
          }}
        />
      </button>
      <strong className="wt-card-name">{profile.name}</strong>
      <span className="mono wt-card-command" data-selectable title={profile.command}>
        {profile.command}
      </span>
      <span className="hint">{profile.colorScheme ?? t('wt.page.defaultScheme')}</span>
      {hostMissing && (
        <p className="hint warn">
          <TriangleAlert size={12} aria-hidden="true" /> {t('wt.page.missingHost', { host: profile.host ?? '' })}
        </p>
      )}
      <ErrorLine error={error} />
      <div className="wt-card-actions">
        <button
          type="button"
          className="button primary small"
          disabled={opening || data.wtPath === null}
          onClick={() => void open()}
        >
          {opening && <Loader2 size={12} className="spinner" aria-hidden="true" />}
          {t('wt.page.openInWt')}
        </button>
        <button type="button" className="button secondary small" onClick={edit}>
          {t('wt.page.edit')}
        </button>
        <DropdownMenu.Root>
          <DropdownMenu.Trigger className="icon-button small" aria-label={t('wt.page.more', { name: profile.name })}>
            <MoreHorizontal size={14} />
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content className="menu" align="end">
              <Overlay />
              <DropdownMenu.Item className="menu-item" onSelect={edit}>
                {t('wt.page.edit')}
              </DropdownMenu.Item>
              <DropdownMenu.Separator className="menu-separator" />
              <DropdownMenu.Item className="menu-item destructive" onSelect={() => ask(profile)}>
                {t('wt.page.delete')}
              </DropdownMenu.Item>
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
      </div>
    </article>
  );
}

function DeleteDialog({ profile, onClose }: { profile: WtProfile; onClose: () => void }) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ErrorPhrase | null>(null);
  const confirm = async () => {
    setBusy(true);
    setError(null);
    try {
      await deleteWtProfile(profile.id);
      onClose();
    } catch (rejection) {
      setError(errorPhrase(rejection));
      setBusy(false);
    }
  };
  return (
    <DialogFrame data-dialog="wt-delete" busy={busy} onClose={onClose}>
      <Dialog.Title className="dialog-title">{t('wt.page.deleteTitle', { name: profile.name })}</Dialog.Title>
      <Dialog.Description className="dialog-text">{t('wt.page.deleteText')}</Dialog.Description>
      <ErrorLine error={error} />
      <div className="dialog-actions">
        <button type="button" className="button secondary" disabled={busy} onClick={onClose}>
          {t('common.cancel')}
        </button>
        <button type="button" className="button destructive" disabled={busy} onClick={() => void confirm()}>
          {busy && <Loader2 size={12} className="spinner" aria-hidden="true" />}
          {t('wt.page.delete')}
        </button>
      </div>
    </DialogFrame>
  );
}

export function WtPage() {
  const t = useT();
  const data = useWtStore((state) => state.data);
  const error = useWtStore((state) => state.error);
  const hostList = useHostList((state) => state.hosts);
  const [hintHidden, setHintHidden] = useState(() => readJsonPref(RESTART_HINT_KEY) === true);
  const [deleting, setDeleting] = useState<WtProfile | null>(null);
  const aliases = hostList ? new Set(hostList.hosts.map((host) => host.alias)) : null;
  const newProfile = (host: string | null = null) => openWtEditor({ profile: null, host });

  let body;
  if (error !== null) {
    body = <LoadFailed className="hosts-state" error={error} onRetry={() => void loadWtState()} />;
  } else if (data === null) {
    body = (
      <div className="hosts-state" aria-busy="true">
        <Loader2 size={16} className="spinner" aria-hidden="true" />
        <span>{t('wt.page.searching')}</span>
      </div>
    );
  } else if (data.profiles.length === 0) {
    const free = (hostList?.hosts ?? []).filter((host) => !wtProfileForHost(data, host.alias)).slice(0, HOST_BUTTONS);
    body = (
      <div className="hosts-empty wt-empty">
        <h2>{t('wt.page.emptyTitle')}</h2>
        <p className="hint">{t('wt.page.emptyText')}</p>
        <button type="button" className="button primary" onClick={() => newProfile()}>
          {t('wt.page.create')}
        </button>
        {free.length > 0 && (
          <div className="wt-host-buttons">
            <span className="hint">{t('wt.page.orForHost')}</span>
            {free.map((host) => (
              <button
                key={host.alias}
                type="button"
                className="button secondary small"
                onClick={() => newProfile(host.alias)}
              >
                {host.alias}
              </button>
            ))}
          </div>
        )}
      </div>
    );
  } else {
    body = (
      <section aria-label={t('wt.page.list')}>
        <div className="wt-grid" role="list">
          {data.profiles.map((profile) => (
            <div role="listitem" key={profile.id}>
              <WtProfileCard profile={profile} data={data} aliases={aliases} ask={setDeleting} />
            </div>
          ))}
        </div>
      </section>
    );
  }

  return (
    <div className="wt-page">
      <header className="wt-header">
        <div>
          <h1>Windows Terminal</h1>
          <WtStatusLine data={data} />
        </div>
        <div className="wt-header-actions">
          <Tip text={t('wt.page.reloadHint')}>
            <button
              type="button"
              className="icon-button"
              aria-label={t('wt.page.reload')}
              onClick={() => void loadWtState()}
            >
              <RefreshCw size={14} />
            </button>
          </Tip>
          <button type="button" className="button primary" disabled={data === null} onClick={() => newProfile()}>
            <Plus size={14} aria-hidden="true" />
            {t('wt.page.newProfile')}
          </button>
        </div>
      </header>
      {data && data.warnings.length > 0 && (
        <div className="warning-box" role="status">
          <TriangleAlert size={14} aria-hidden="true" />
          <ul className="mono">
            {data.warnings.map((warning, index) => (
              <li key={index} data-selectable>
                {warning}
              </li>
            ))}
          </ul>
        </div>
      )}
      {data && data.profiles.length > 0 && !hintHidden && (
        <div className="info-box wt-restart-hint" role="note">
          <span>{t('wt.page.restartHint')}</span>
          <button
            type="button"
            className="button secondary small"
            onClick={() => {
              setHintHidden(true);
              writeJsonPref(RESTART_HINT_KEY, true);
            }}
          >
            {t('wt.page.gotIt')}
          </button>
        </div>
      )}
      <div className="wt-body">{body}</div>
      {deleting && <DeleteDialog profile={deleting} onClose={() => setDeleting(null)} />}
    </div>
  );
}
