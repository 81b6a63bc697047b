// The Windows Terminal entries of a host's menu (Windows only): open the host's profile, and edit
// it or create one. They wait for the Windows Terminal state to be loaded.
import type { DropdownMenu } from 'radix-ui';

import { useT } from '../i18n/lookup';
import { showErrorNotice } from '../lib/errors';
import { openWtEditor, openWtProfile, useWtStore, wtProfileForHost } from './store';

export function WtHostMenuItems({ M, alias }: { M: typeof DropdownMenu; alias: string }) {
  const t = useT();
  const data = useWtStore((state) => state.data);
  const profile = wtProfileForHost(data, alias);
  const open = (id: string) => openWtProfile(id).catch((rejection: unknown) => showErrorNotice(rejection));
  return (
    <>
      <M.Separator className="menu-separator" />
      {profile && (
        <M.Item className="menu-item" disabled={data?.wtPath == null} onSelect={() => void open(profile.id)}>
          {t('hosts.menu.openInWt')}
        </M.Item>
      )}
      <M.Item
        className="menu-item"
        disabled={data === null}
        onSelect={() => openWtEditor(profile ? { profile, host: null } : { profile: null, host: alias })}
      >
        {t(profile ? 'hosts.menu.wtProfile' : 'hosts.menu.wtCreateProfile')}
      </M.Item>
    </>
  );
}
