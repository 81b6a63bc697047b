import { Menu } from 'lucide-react';
import { DropdownMenu } from 'radix-ui';

import { Overlay } from '../components/Overlay';
import { Tip } from '../components/Tip';
import { useT } from '../i18n/lookup';
import { openSettings } from '../lib/navigation';
import { useNavigation } from '../lib/navigation';

export function MainMenu({ onAbout }: { onAbout: () => void }) {
  const t = useT();
  const inSettings = useNavigation((state) => state.view === 'settings');
  return (
    <DropdownMenu.Root modal={false}>
      <Tip text={t('shell.menu.label')}>
        <DropdownMenu.Trigger asChild>
          <button
            type="button"
            className="title-button"
            data-active={inSettings || undefined}
            aria-label={t('shell.menu.label')}
          >
            <Menu size={16} aria-hidden="true" />
          </button>
        </DropdownMenu.Trigger>
      </Tip>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu" align="end" sideOffset={4}>
          <Overlay />
          <DropdownMenu.Item className="menu-item" onSelect={() => openSettings()}>
            {t('shell.menu.settings')}
          </DropdownMenu.Item>
          <DropdownMenu.Separator className="menu-separator" />
          <DropdownMenu.Item className="menu-item" onSelect={onAbout}>
            {t('shell.menu.about')}
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
