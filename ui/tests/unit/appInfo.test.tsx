// Application information, links and the clipboard: the texts made from the core's answer, the
// About details in each state of the load, the copy state and a refused link.
import { act, cleanup, render, screen } from '@testing-library/react';
import { Tooltip } from 'radix-ui';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { setPreference } from '../../src/i18n/locale';
import { commitUrl, formatBuildDate, formatSystem, supportText, type AppInfoState } from '../../src/lib/appInfo';
import { COPIED_MS, useCopy } from '../../src/lib/clipboard';
import { links, useLinkOpener } from '../../src/lib/links';
import { currentNotices, dismissNotice } from '../../src/lib/notices';
import type { AppInfo } from '../../src/lib/types';
import { AboutDetails, AppInfoLine } from '../../src/components/about';
import { installHost, removeBridges } from './fakeBridge';

const INFO: AppInfo = {
  name: 'Pellmora',
  version: '0.2.0',
  commit: '0123456789abcdef0123456789abcdef01234567',
  commitShort: '0123456',
  dirty: false,
  buildDate: '2025-01-07',
  os: 'linux',
  arch: 'x86_64',
};

beforeEach(() => act(() => setPreference('en')));
afterEach(() => {
  cleanup();
  removeBridges();
  for (const notice of currentNotices()) dismissNotice(notice.id);
});

describe('app information texts', () => {
  it.each([
    ['linux', 'x86_64', 'Linux · x64'],
    ['windows', 'aarch64', 'Windows · arm64'],
    ['macos', 'x86', 'macOS · x86'],
    ['freebsd', 'x86_64', 'freebsd · x64'],
    ['constructor', 'toString', 'constructor · toString'],
  ])('system %s/%s is shown as %s', (os, arch, shown) => {
    expect(formatSystem({ os, arch })).toBe(shown);
  });

  it.each([
    ['unknown', null],
    ['012345', null],
    ['0123456', `${links.repository}/commit/0123456`],
    ['ABCDEF0123456789ABCDEF0123456789ABCDEF01', `${links.repository}/commit/abcdef0123456789abcdef0123456789abcdef01`],
    ['a'.repeat(64), `${links.repository}/commit/${'a'.repeat(64)}`],
    ['a'.repeat(65), null],
    ['0123456g', null],
  ])('commit %s links to %s', (commit, url) => {
    expect(commitUrl({ commit })).toBe(url);
  });

  it('links into the repository the core allows', () => {
    expect(links.repository).toBe('https://github.com/ternwick/pellmora');
    expect(links.projectSite).toBe('https://ternwick.net');
    expect(links.developerSite).toBe('https://ternwick.com');
  });

  it.each([
    ['en', '2025-01-07', 'January 7, 2025'],
    ['ru', '2025-01-07', '7 января 2025 г.'],
    ['en', '2024-02-29', 'February 29, 2024'],
    ['en', '2025-02-30', '2025-02-30'],
    ['en', '2025-13-01', '2025-13-01'],
    ['en', '2025-1-7', '2025-1-7'],
    ['en', 'yesterday', 'yesterday'],
    ['en', '', 'unavailable'],
    ['ru', '', 'не удалось узнать'],
  ] as const)('build date in %s: %s is shown as %s', (language, date, shown) => {
    act(() => setPreference(language));
    expect(formatBuildDate(date)).toBe(shown);
  });

  it('writes the support text with and without information, and with extra rows', () => {
    expect(supportText(INFO)).toBe(
      'Pellmora\nVersion: 0.2.0\nCommit: 0123456789abcdef0123456789abcdef01234567\nBuild date: 2025-01-07\nSystem: Linux · x64',
    );
    expect(supportText({ ...INFO, dirty: true, buildDate: '' }, [{ label: 'Server', value: '…' }])).toBe(
      'Pellmora\nVersion: 0.2.0\nCommit: 0123456789abcdef0123456789abcdef01234567-dirty\nBuild date: unavailable\nSystem: Linux · x64\nServer: …',
    );
    expect(supportText({ ...INFO, commit: 'unknown', dirty: true })).toContain('\nCommit: unavailable\n');
    act(() => setPreference('ru'));
    expect(supportText(null, [{ label: 'Сервер', value: '…' }])).toBe('Pellmora\nВерсия: не удалось узнать\nСервер: …');
  });
});

function inProvider(children: ReactNode) {
  return render(<Tooltip.Provider>{children}</Tooltip.Provider>);
}

function detailRows(): Record<string, string> {
  const rows: Record<string, string> = {};
  for (const term of document.querySelectorAll('.about-details dt')) {
    rows[term.textContent ?? ''] = term.nextElementSibling?.textContent ?? '';
  }
  return rows;
}

describe('About details', () => {
  const loading: AppInfoState = { info: null, failed: false, unavailable: false };

  it('shows "…" in every information row while the load runs', () => {
    inProvider(<AboutDetails state={loading} />);
    const rows = detailRows();
    for (const label of ['Version', 'Commit', 'Build date', 'System']) expect(rows[label]).toBe('…');
    inProvider(<AppInfoLine state={loading} />);
    expect(document.querySelector('.app-info-line')?.textContent).toBe('…');
  });

  it('shows no "…" in a plain browser, and says there is no core', () => {
    inProvider(<AboutDetails state={{ info: null, failed: false, unavailable: true }} />);
    expect(detailRows()).toMatchObject({
      Version: 'unavailable',
      Commit: 'unavailable',
      'Build date': 'unavailable',
      System: 'Web preview without the app core',
    });
  });

  it('shows an unknown commit as unavailable, with no commit link', () => {
    inProvider(
      <AboutDetails
        state={{ info: { ...INFO, commit: 'unknown', commitShort: 'unknown' }, failed: false, unavailable: false }}
      />,
    );
    expect(detailRows().Commit).toBe('unavailable');
    expect(screen.queryByRole('button', { name: /Open commit/ })).toBeNull();
  });

  it('shows the commit with copy and open buttons and the local-changes badge', () => {
    inProvider(<AboutDetails state={{ info: { ...INFO, dirty: true }, failed: false, unavailable: false }} />);
    expect(detailRows()).toMatchObject({ Version: '0.2.0', 'Build date': 'January 7, 2025', System: 'Linux · x64' });
    expect(screen.getByText('0123456')).toBeTruthy();
    expect(screen.getByText('local changes')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Copy the full commit hash' })).toBeTruthy();
    expect(screen.getByRole('button', { name: "Open commit 0123456 on the project's site" })).toBeTruthy();
  });

  it('in the demo preview marks the system as demo data and shows the demo line with the version', () => {
    Object.assign(window, { __PEL_DEV_MOCK__: {} });
    const state = { info: INFO, failed: false, unavailable: false };
    inProvider(
      <>
        <AboutDetails state={state} />
        <AppInfoLine state={state} />
      </>,
    );
    expect(detailRows().System).toBe('Linux · x64 (web preview with demo data)');
    expect(document.querySelector('.app-info-line')?.textContent).toBe('Web preview · demo datav0.2.0');
  });

  it('says the core did not respond after a failed load', () => {
    inProvider(<AppInfoLine state={{ info: null, failed: true, unavailable: false }} />);
    expect(document.querySelector('.app-info-line')?.textContent).toBe('The app core did not respond');
  });
});

function CopyProbe({ expose }: { expose: (state: ReturnType<typeof useCopy>) => void }) {
  expose(useCopy());
  return null;
}

describe('copy', () => {
  it('keeps the copied id for the full time after the last of two quick copies', async () => {
    vi.useFakeTimers();
    try {
      const writeText = vi.fn(() => Promise.resolve());
      Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
      let state!: ReturnType<typeof useCopy>;
      render(<CopyProbe expose={(current) => (state = current)} />);
      await act(() => state.copy('commit', 'abc'));
      await act(() => vi.advanceTimersByTimeAsync(1000));
      await act(() => state.copy('about', 'text'));
      await act(() => vi.advanceTimersByTimeAsync(COPIED_MS - 10));
      expect(state.copied).toBe('about');
      await act(() => vi.advanceTimersByTimeAsync(20));
      expect(state.copied).toBeNull();
      expect(writeText.mock.calls).toEqual([['abc'], ['text']]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('reports a clipboard that refuses', async () => {
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: () => Promise.reject(new Error('denied')) },
    });
    let state!: ReturnType<typeof useCopy>;
    render(<CopyProbe expose={(current) => (state = current)} />);
    await act(() => state.copy('commit', 'abc'));
    expect(state).toMatchObject({ copied: null, error: 'Could not write to the clipboard.' });
  });
});

function LinkProbe({ url }: { url: string }) {
  const open = useLinkOpener();
  return <button onClick={() => open(url)}>open</button>;
}

describe('links', () => {
  it('hands the address to the core and shows its refusal as a notice', async () => {
    const bridge = installHost().answer('app_open_url', () => {
      throw { kind: 'invalidUrl', message: 'not an allowed address' };
    });
    render(<LinkProbe url="https://example.org/" />);
    await act(async () => screen.getByRole('button').click());
    expect(bridge.calls).toEqual([{ command: 'app_open_url', args: { url: 'https://example.org/' } }]);
    expect(currentNotices()).toEqual([
      expect.objectContaining({ tone: 'error', text: 'Could not open the link', detail: 'not an allowed address' }),
    ]);
  });

  it('opens a new tab with no opener in a plain browser', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    render(<LinkProbe url="https://ternwick.net" />);
    await act(async () => screen.getByRole('button').click());
    expect(open).toHaveBeenCalledWith('https://ternwick.net', '_blank', 'noopener,noreferrer');
  });
});
