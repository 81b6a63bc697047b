// Set-up of the jsdom suite: both languages' dictionaries are held from the start, as they are in
// a page once each language has been used, so a case can switch languages and read the new texts
// at once. A case that loads the modules afresh calls `holdDictionaries` again for its own copy.
import { en } from '../../src/i18n/dictionaries/en';
import { ru } from '../../src/i18n/dictionaries/ru';

export async function holdDictionaries(): Promise<void> {
  const { registerDictionary } = await import('../../src/i18n/dictionary');
  registerDictionary('ru', ru);
  registerDictionary('en', en);
}

await holdDictionaries();
