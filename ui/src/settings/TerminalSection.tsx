import { useT } from '../i18n/lookup';
import { SectionHeader } from './SectionHeader';

// The default terminal theme, font and status bar settings fill this section.
export function TerminalSection() {
  const t = useT();
  return <SectionHeader title={t('settings.sections.terminal')} description={t('settings.terminal.description')} />;
}
