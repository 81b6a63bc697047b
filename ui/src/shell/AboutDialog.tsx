import { Check, Copy } from 'lucide-react';
import { Dialog } from 'radix-ui';

import { DialogFrame } from '../components/DialogFrame';
import { useT } from '../i18n/lookup';
import { supportText, useAppInfo } from '../lib/appInfo';
import { useCopy } from '../lib/clipboard';
import { AboutDetails, AppLogo, LicenseLine } from '../components/about';

export function AboutDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const t = useT();
  const state = useAppInfo();
  const copy = useCopy();
  const copied = copy.copied === 'support';
  return (
    <DialogFrame className="medium about-dialog" open={open} onClose={() => onOpenChange(false)}>
      <div className="about-head">
        <AppLogo />
        <div>
          <Dialog.Title className="about-name">{t('app.name')}</Dialog.Title>
          <Dialog.Description className="about-tagline">{t('about.tagline')}</Dialog.Description>
        </div>
      </div>
      <div className="card">
        <AboutDetails state={state} />
      </div>
      <LicenseLine />
      {copy.error && <p className="error-line">{copy.error}</p>}
      <div className="dialog-actions">
        <button
          type="button"
          className="button secondary"
          onClick={() => void copy.copy('support', supportText(state.info))}
        >
          {copied ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
          {copied ? t('common.copied') : t('settings.about.copy')}
        </button>
        <Dialog.Close asChild>
          <button type="button" className="button primary">
            {t('common.close')}
          </button>
        </Dialog.Close>
      </div>
    </DialogFrame>
  );
}
