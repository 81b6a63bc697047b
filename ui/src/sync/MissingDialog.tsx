// The dialog for a synced file that is gone from this computer while the vault still holds it:
// bring it back, stop syncing it here, or delete it from the vault for every device. A config
// file whose place a private key took (or a file that cannot be read whole, which counts as one,
// or a file that is not config) is never brought back: that file stays, and the dialog says why.
import { RadioGroup } from 'radix-ui';
import { useState } from 'react';

import { ErrorLine } from '../components/ErrorLine';
import { useDialogCall } from '../components/DialogFrame';
import { useT } from '../i18n/lookup';
import { handleMissing } from './store';
import type { MissingAction, SyncItem } from '../lib/types';
import { heldPlace, heldReason, itemTitle } from './items';
import { DialogButtons, SyncDialog } from './SyncParts';

const ACTIONS: readonly MissingAction[] = ['restore', 'stopSyncing', 'deleteEverywhere'];
// Deleting everywhere removes only the vault's copy when a key holds the file's place here.
const KEY_ACTIONS: readonly MissingAction[] = ['stopSyncing', 'deleteEverywhere'];

export function MissingDialog({ item, onClose }: { item: SyncItem; onClose: () => void }) {
  const t = useT();
  const title = itemTitle(item);
  const held = heldReason(item);
  const keyInPlace = held !== null;
  const words = held === null ? null : heldPlace(held);
  const description =
    held === null
      ? t('sync.missing.description')
      : words === 'unread'
        ? t('sync.missing.unreadDescription', { item: title, why: t(`sync.heldWhy.${held}`) })
        : t(`sync.missing.${words}Description`, { item: title });
  // A file that is not config stays as an unread one does.
  const actionWords = words === 'key' ? 'key' : 'unread';
  const actions = keyInPlace ? KEY_ACTIONS : ACTIONS;
  const [action, setAction] = useState<MissingAction>(actions[0]);
  const { busy, error, run } = useDialogCall(onClose);
  return (
    <SyncDialog
      open
      busy={busy}
      onClose={onClose}
      title={t(keyInPlace ? 'sync.missing.keyTitle' : 'sync.missing.title', { item: title })}
      text={description}
    >
      <div className="dialog-form" data-dialog="missing">
        <RadioGroup.Root
          className="missing-actions"
          aria-label={t('sync.missing.group')}
          value={action}
          disabled={busy}
          onValueChange={(value) => setAction(value as MissingAction)}
        >
          {actions.map((value) => (
            <RadioGroup.Item key={value} value={value} className="key-type-card missing-action">
              <strong>{t(`sync.missing.${value}.title`)}</strong>
              <span className="hint">{t(`sync.missing.${value}.${keyInPlace ? `${actionWords}Text` : 'text'}`)}</span>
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
