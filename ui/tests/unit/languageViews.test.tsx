// Views in the two languages: a view drawn through `useT` or `useLocale` draws again at once in a
// new language, and `RichMessage` puts rendered parts in place of their placeholders.
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { languageNames, setPreference, useLocale } from '../../src/i18n/locale';
import { useT } from '../../src/i18n/lookup';
import { RichMessage } from '../../src/i18n/RichMessage';

afterEach(() => {
  cleanup();
  act(() => setPreference('ru'));
});

function Picker() {
  const t = useT();
  const { locale, preference, setPreference: choose } = useLocale();
  return (
    <div>
      <p>{t('hosts.count', { count: 3 })}</p>
      <p>{`${preference}/${languageNames[locale]}`}</p>
      <button onClick={() => choose('en')}>{t('locale.labelHint')}</button>
    </div>
  );
}

describe('a view', () => {
  it('draws again in the language chosen', () => {
    act(() => setPreference('ru'));
    render(<Picker />);
    expect(screen.getByText('3 хоста')).toBeTruthy();
    expect(screen.getByText('ru/Русский')).toBeTruthy();
    act(() => screen.getByRole('button', { name: 'Язык интерфейса' }).click());
    expect(screen.getByText('3 hosts')).toBeTruthy();
    expect(screen.getByText('en/English')).toBeTruthy();
    expect(document.documentElement.lang).toBe('en');
  });
});

describe('RichMessage', () => {
  it('puts elements in place of their placeholders and formats the rest', () => {
    act(() => setPreference('en'));
    const { container } = render(
      <p>
        <RichMessage k="ssh.changed.text" values={{ line: 12, file: <code>~/.ssh/known_hosts</code> }} />
      </p>,
    );
    expect(container.innerHTML).toBe(
      '<p>The connection is blocked: this may be a man-in-the-middle attack. If the key was changed on purpose (server reinstalled), delete line 12 from <code>~/.ssh/known_hosts</code> and connect again.</p>',
    );
  });

  it('takes a RichMessage as a value, in every place the name stands', () => {
    act(() => setPreference('ru'));
    const { container } = render(
      <RichMessage
        k="config.form.patternsHint"
        values={{
          ssh: <code>ssh имя</code>,
          star: <code>*</code>,
          question: <b>?</b>,
          not: <RichMessage k="config.form.connectAs" values={{ alias: <b>web</b> }} />,
        }}
      />,
    );
    expect(container.innerHTML).toBe(
      'Через пробел: к хосту обращаются по этим именам как <code>ssh имя</code>. <code>*</code> и <b>?</b> — подстановочные знаки, Подключение: ssh <b>web</b> исключает.',
    );
  });

  it('shows a text value as typed, even one that looks like a placeholder', () => {
    act(() => setPreference('en'));
    const { container } = render(
      <RichMessage k="hosts.group.hostMoved" values={{ alias: '{group}', group: <i>prod</i> }} />,
    );
    expect(container.innerHTML).toBe('Host {group} is now in group “<i>prod</i>”');
  });
});
