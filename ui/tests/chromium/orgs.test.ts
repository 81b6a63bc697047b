// Organisations on the demo preview in Chromium: one organisation in each stage shows its badge
// and its one action, and an editor grants a waiting member access after comparing fingerprints.
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';

import { artifactPath, demoCalls, openDemoPage, useChromium } from '../support/chromium';

const url = inject('previewUrl');
const browser = useChromium();

// Signed in with an unlocked personal vault, on the Organizations section.
async function openOrganizations(): Promise<Page> {
  const page = await openDemoPage(browser(), url, { locale: 'en-US' });
  await page.evaluate(() => window.__PEL_TEST__.workspace.openSettings('account'));
  await page.getByRole('button', { name: 'Sign in with browser' }).click();
  await page.getByRole('dialog', { name: 'Sign in to Pellmora' }).waitFor({ state: 'detached' });
  await page.evaluate(() => window.__PEL_TEST__.api.syncApi.setup('violet tundra mosaic'));
  await page.locator('.account-card').getByRole('button', { name: 'Organization keys' }).click();
  await page.getByRole('heading', { name: 'Your key fingerprint' }).waitFor();
  return page;
}

function noticeTexts(page: Page): Promise<string[]> {
  return page.evaluate(() => window.__PEL_TEST__.notices().map((notice) => notice.text));
}

const card = (page: Page, name: string) => page.getByRole('listitem', { name, exact: true });

describe('organizations', () => {
  it('shows each stage with its badge and action, in stage order', async () => {
    const page = await openOrganizations();
    const list = page.getByRole('list', { name: 'Organizations', exact: true });
    await list.getByRole('heading', { name: 'Acme' }).waitFor();
    expect(await list.getByRole('heading', { level: 3 }).allTextContents()).toEqual([
      'Borealis Labs',
      'Acme',
      'Cobalt',
      'Dune Works',
      'Eastgate',
      'Fjord Systems',
    ]);
    const stages: [string, string, string][] = [
      ['Borealis Labs', 'Key changed', 'Sync'],
      ['Acme', 'Available', 'Sync'],
      ['Cobalt', 'Key lost', 'Recreate vault…'],
      ['Dune Works', 'Waiting for access', 'Sync'],
      ['Eastgate', 'Not joined', 'Join'],
      ['Fjord Systems', 'No vault', 'Create vault'],
    ];
    for (const [name, badge, action] of stages) {
      const entry = card(page, name);
      expect([name, await entry.locator('[data-stage-badge]').textContent()]).toEqual([name, badge]);
      await entry.getByRole('button', { name: action, exact: true }).waitFor();
    }
    await card(page, 'Dune Works').getByText('Your fingerprint to verify:').waitFor();
    await card(page, 'Borealis Labs').getByRole('button', { name: 'Accept new key…' }).waitFor();
    await card(page, 'Acme').getByRole('list', { name: 'Keys of organization Acme' }).getByText('deploy_ci').waitFor();
    await page.screenshot({ path: artifactPath('chromium-orgs-stages.png'), fullPage: true });

    await card(page, 'Eastgate').getByRole('button', { name: 'Join', exact: true }).click();
    await card(page, 'Eastgate').locator('[data-stage-badge]', { hasText: 'Waiting for access' }).waitFor();
    expect(await noticeTexts(page)).toContain('You joined “Eastgate”');
  });

  it('grants a waiting member access with the fingerprint the dialog showed', async () => {
    const page = await openOrganizations();
    const pending = page.getByRole('list', { name: 'Waiting for access to “Acme”' });
    await card(page, 'Acme').getByText('Waiting for access · 2').waitFor();
    await pending
      .getByRole('listitem')
      .filter({ hasText: 'Mia Lund' })
      .getByRole('button', { name: 'Verify and grant access…' })
      .click();
    const dialog = page.getByRole('dialog', { name: 'Grant access: Mia Lund' });
    await dialog.getByText('SHA256:miaLundIdentityKey4Qx7w2ZbN9rTy5uVc3PdK8e').waitFor();
    await page.screenshot({ path: artifactPath('chromium-orgs-grant.png') });
    await dialog.getByRole('button', { name: 'Fingerprint matches' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(await noticeTexts(page)).toContain('Mia Lund: access to “Acme” granted');
    expect(await demoCalls(page, 'org_vault_sync')).toEqual([
      {
        orgId: 'org-acme',
        approve: [
          {
            userId: 'b7e2c1d0-5a4f-4e21-9c3b-8d7e6f5a4b3c',
            fingerprint: 'SHA256:miaLundIdentityKey4Qx7w2ZbN9rTy5uVc3PdK8e',
          },
        ],
      },
    ]);
    await card(page, 'Acme').getByText('Waiting for access · 1').waitFor();
    expect(await pending.getByRole('listitem').allTextContents()).toEqual([expect.stringContaining('Member 4f1a9c2e')]);

    // The member whose key changed is granted only after reading the warning.
    await pending.getByRole('button', { name: 'Verify and grant access…' }).click();
    const changed = page.getByRole('dialog', { name: 'Grant access: Member 4f1a9c2e' });
    await changed
      .getByText(
        /^This member's key has changed since the last check \(was SHA256:unnamedMemberOldKey2Jd8NfT5qYc3WxA7mLp0e\)\./,
      )
      .waitFor();
    await changed.getByRole('button', { name: 'Cancel' }).click();
    await changed.waitFor({ state: 'detached' });
  });
});
