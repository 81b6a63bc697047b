// The one rule every form keeps: Save does nothing while a field of the form shows a problem, and
// takes the user to the first such field, in page order; a form that shows its problems only
// once the user tried to save takes the user there as soon as they are drawn.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { CheckedField } from '../../src/components/CheckedField';
import { useSaveGuard } from '../../src/lib/saveGuard';

afterEach(cleanup);

const NAMES = ['name', 'port', 'user'] as const;

// Fields that show their problems at once, or only after a first try when `afterTry` is set.
function Form({
  problems,
  afterTry = false,
  onSave,
}: {
  problems: readonly string[];
  afterTry?: boolean;
  onSave: () => void;
}) {
  const form = useSaveGuard<HTMLFormElement>();
  const [tried, setTried] = useState(false);
  const shown = afterTry && !tried ? [] : problems;
  return (
    <form
      ref={form.scope}
      onSubmit={(event) => {
        event.preventDefault();
        form.guard(() => {
          setTried(true);
          if (problems.length > 0) form.focusOnceShown();
          else onSave();
        });
      }}
    >
      {NAMES.map((name) => (
        <CheckedField key={name} label={name} problem={shown.includes(name) ? `${name} is wrong` : null}>
          <input />
        </CheckedField>
      ))}
      <button type="submit">Save</button>
    </form>
  );
}

const field = (name: string) => screen.getByLabelText(name);
const save = () => fireEvent.click(screen.getByRole('button', { name: 'Save' }));

describe('a form’s Save', () => {
  it.each<[string, string[], string | null]>([
    ['saves with no problem shown', [], null],
    ['stays on the one field that shows a problem', ['user'], 'user'],
    ['takes the first of several in page order', ['user', 'port'], 'port'],
  ])('%s', (_case, problems, focused) => {
    const saved = vi.fn();
    render(<Form problems={problems} onSave={saved} />);
    screen.getByRole('button', { name: 'Save' }).focus();
    save();
    expect(saved).toHaveBeenCalledTimes(focused === null ? 1 : 0);
    expect(document.activeElement).toBe(
      focused === null ? screen.getByRole('button', { name: 'Save' }) : field(focused),
    );
  });

  it('takes the user to a problem that shows only once Save was tried, and refuses from then on', async () => {
    const saved = vi.fn();
    render(<Form problems={['port']} afterTry onSave={saved} />);
    expect(field('port').getAttribute('aria-invalid')).toBe('false');
    await act(async () => save());
    expect(screen.getByText('port is wrong')).toBeTruthy();
    expect(document.activeElement).toBe(field('port'));

    field('name').focus();
    save();
    expect(document.activeElement).toBe(field('port'));
    expect(saved).not.toHaveBeenCalled();
  });
});
