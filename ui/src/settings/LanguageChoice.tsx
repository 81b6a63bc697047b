// The three-way choice of the interface language. It calls no command: the shell hands the
// language in force to the core whenever it changes.
import { RadioGroup } from 'radix-ui';
import { useEffect, useState } from 'react';

import { Tip } from '../components/Tip';
import { loadDictionary } from '../i18n/dictionary';
import { LANGUAGES, languageNames, systemLanguage, useLocale, type LanguagePreference } from '../i18n/locale';
import { useT } from '../i18n/lookup';

// The language the system setting gives now; it follows the browser's language changes.
function useSystemLanguage() {
  const [language, setLanguage] = useState(() => systemLanguage(navigator.language));
  useEffect(() => {
    const follow = () => setLanguage(systemLanguage(navigator.language));
    window.addEventListener('languagechange', follow);
    return () => window.removeEventListener('languagechange', follow);
  }, []);
  return language;
}

// The page starts with the dictionary of its language alone; while the choice shows, the others
// load, so a click switches at once.
function useAllDictionaries(): void {
  useEffect(() => {
    for (const language of LANGUAGES) loadDictionary(language).catch(() => {});
  }, []);
}

export function LanguageChoice() {
  const t = useT();
  const { preference, setPreference } = useLocale();
  const system = useSystemLanguage();
  useAllDictionaries();
  return (
    <RadioGroup.Root
      className="segmented"
      aria-label={t('locale.labelHint')}
      value={preference}
      onValueChange={(value) => setPreference(value as LanguagePreference)}
    >
      <Tip text={t('locale.systemResolved', { language: languageNames[system] })}>
        <RadioGroup.Item className="segment" value="system">
          {t('locale.system')}
        </RadioGroup.Item>
      </Tip>
      <RadioGroup.Item className="segment" value="ru" lang="ru">
        {languageNames.ru}
      </RadioGroup.Item>
      <RadioGroup.Item className="segment" value="en" lang="en">
        {languageNames.en}
      </RadioGroup.Item>
    </RadioGroup.Root>
  );
}
