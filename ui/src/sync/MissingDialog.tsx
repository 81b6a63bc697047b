// The dialog for a synced file that is gone from this computer while the vault still holds it:
// bring it back, stop syncing it here, or delete it from the vault for every device.
import { RadioGroup } from 'radix-ui';
import { useState } from 'react';

import { ErrorLine } from '../components/ErrorLine';
import { useDialogCall } from '../components/DialogFrame';
import { useT } from '../i18n/lookup';
import { handleMissing } from './store';
import type { MissingAction, SyncItem } from '../lib/types';
import { itemTitle } from './items';
import { DialogButtons, SyncDialog } from './SyncParts';

const ACTIONS: readonly MissingAction[] = ['restore', 'stopSyncing', 'deleteEverywhere'];

export function MissingDialog({ item, onClose }: { item: SyncItem; onClose: () => void }) {
  const t = useT();
  const title = itemTitle(item);
  const [action, setAction] = useState<MissingAction>('restore');
  const { busy, error, run } = useDialogCall(onClose);
  return (
    <SyncDialog
      open
      busy={busy}
      onClose={onClose}
      title={t('sync.missing.title', { item: title })}
      text={t('sync.missing.description')}
    >
      <div className="dialog-form" data-dialog="missing">
        <RadioGroup.Root
          className="missing-actions"
          aria-label={t('sync.missing.group')}
          value={action}
          disabled={busy}
          onValueChange={(value) => setAction(value as MissingAction)}
        >
          {ACTIONS.map((value) => (
            <RadioGroup.Item key={value} value={value} className="key-type-card missing-action">
              <strong>{t(`sync.missing.${value}.title`)}</strong>
              <span className="hint">{t(`sync.missing.${value}.text`)}</span>
            </RadioGroup.Item>
          ))}
        </RadioGroup.Root>
        <ErrorLine error={error} />
        <DialogButtons
          busy={busy}
          onCancel={onClose}
          label={t(`sync.missing.${action}.title`)}
          destructive={action === 'deleteEverywhere'}
          onConfirm={() =>
            void run(() => handleMissing(item.id, action), t(`sync.missing.${action}.done`, { item: title }))
          }
        />
      </div>
    </SyncDialog>
  );
}
