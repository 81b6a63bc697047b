// The start of the two dictionaries: the same keys in both, every error kind of the core with a
// text, and lookup with its fallbacks.
import { describe, expect, it } from 'vitest';

import { lookup, lookupTable } from '../../src/i18n/lookup';
import { errorKindText } from '../../src/i18n/lookup';
import { languageStore } from '../../src/i18n/locale';

const kinds =
  'notFound permissionDenied alreadyExists notEmpty readOnly noSpace notADirectory invalidName invalidPath intoItself unsupported conflict notConnected ssh io cancelled notSupported connect authFailed hostKeyChanged notSignedIn unauthorized timeout network serviceUnavailable http wrongPassword weakPassword vaultLocked vaultExists orgVaultExists orgKeyChanged memberKeyChanged syncConflict noVault keyring crypto revoked deviceLimit quota resolve tooManyRuns toolUnavailable busy updateSignature updateFailed'.split(' ');

// The names of simple placeholders and plural choices ("{name}", "{name, plural, …}").
const placeholders = (text: string) =>
  [...new Set([...text.matchAll(/\{\s*([A-Za-z_]\w*)\s*[,}]/g)].map((match) => match[1]))].sort();

describe('dictionaries', () => {
  const ru = lookupTable('ru');
  const en = lookupTable('en');

  it('hold the same keys, with the same placeholder names', () => {
    expect([...en.keys()].sort()).toEqual([...ru.keys()].sort());
    for (const [key, text] of ru) expect(placeholders(en.get(key)!), key).toEqual(placeholders(text));
  });

  it('hold the sections the interface starts with', () => {
    const section = (prefix: string) => [...ru.keys()].filter((key) => key.startsWith(`${prefix}.`)).length;
    expect([section('common'), section('app'), section('locale'), section('errors'), section('workspace.ssh')]).toEqual([26, 3, 4, 47, 7]);
    const plural = (key: string) => ru.get(key)!.includes(', plural,') || en.get(key)!.includes(', plural,');
    expect([...ru.keys()].filter(plural)).toHaveLength(15);
  });

  it('have a text for every error kind of the core except "other"', () => {
    expect([...ru.keys()].filter((key) => key.startsWith('errors.kinds.')).map((key) => key.slice(13)).sort()).toEqual([...kinds].sort());
    languageStore.set({ preference: 'en', locale: 'en' });
    expect(errorKindText('busy')).toBe('The previous request is still running — try again in a moment.');
    expect(errorKindText('other')).toBeUndefined();
    languageStore.set({ preference: 'ru', locale: 'ru' });
  });

  it('look a key up in the language, then in Russian, then answer the key', () => {
    expect(lookup('en', 'common.cancel')).toBe('Cancel');
    expect(lookup('ru', 'common.cancel')).toBe('Отмена');
    expect(lookup('en', 'errors.fallback')).toBe('The operation failed.');
    expect(lookup('en', 'no.such.key')).toBe('no.such.key');
    expect(lookup('en', 'common')).toBe('common');
  });
});
