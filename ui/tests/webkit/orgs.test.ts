// Organisations in the real program: an editor (E) and a member (M) of "Acme", each signed in on a
// device of their own with an unlocked personal vault, against one fake service. E creates the
// shared vault, M asks to join, E grants access after comparing fingerprints, E shares a key pair
// from ~/.ssh on the keys page and M installs it. Then the service misbehaves: the organisation
// list fails or answers late, the vault key is swapped, and M's key changes between E's check and
// the grant.
import { execFileSync } from 'node:child_process';
import { randomBytes, randomUUID } from 'node:crypto';
import { mkdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { By, type WebDriver } from 'selenium-webdriver';
import { beforeAll, describe, expect, it } from 'vitest';

import { syncedDevices, useSyncDevices, type ServiceUser } from '../support/syncDevices';
import {
  button,
  dialogNamed,
  discardTyped,
  enabled,
  noticeShown,
  openSettings,
  press,
  SHOWN_PAGE,
  shows,
  text,
  textAt,
  waitFor,
} from '../support/webkit';

const EVE: ServiceUser = {
  id: '1b4e28ba-2fa1-4d2b-883f-0016d3cca427',
  email: 'eve@example.com',
  name: 'Eve',
  nickname: 'eve',
};
const MAX: ServiceUser = {
  id: 'a8098c1a-f86e-41da-bd6a-0800200c9a66',
  email: 'max@example.com',
  name: 'Max',
  nickname: 'max',
};
const ACME = randomUUID();
const PASSWORD = 'amber lantern quarry';

const devices = useSyncDevices(['E', 'M']);
const e = () => devices.device('E').session();
const m = () => devices.device('M').session();
const homeE = devices.device('E').home;
const homeM = devices.device('M').home;

const dialog = '//*[@role="dialog"]';
// Acme's card in the Organizations section, its stage badge and its pending members.
const card = `//li[@data-org=${text(ACME)}]`;
const stage = `${card}//*[@data-stage-badge]`;
const pendingTitle = `${card}//*[contains(@class,"org-pending")]//h4`;
const pendingMax = `${card}//li[@data-member=${text(MAX.id)}]`;
const ownFingerprint = '//*[@data-card="fingerprint"]//code';
// Acme's shared keys on the keys page.
const orgKey = (name: string) => `${SHOWN_PAGE}//*[@data-org-keys=${text(ACME)}]//li[@data-key=${text(name)}]`;

async function openKeysPage(session: WebDriver): Promise<void> {
  await session.executeScript(`window.__PEL_TEST__.workspace.showView('connections');`);
  await press(session, '//button[@data-page="keychain"]');
}

async function dialogClosed(session: WebDriver): Promise<void> {
  await waitFor('the dialog closed', async () => (await session.findElements(By.xpath(dialog))).length === 0);
}

const refreshButton = `//header[contains(@class,"section-header")]${button('Refresh')}`;

// Reloads the Organizations section as the user does, with its Refresh button.
async function refresh(session: WebDriver): Promise<void> {
  await openSettings(session, 'orgs');
  await press(session, refreshButton);
}

// How many organisation lists the service has been asked for.
async function listRequests(): Promise<number> {
  const log = (await devices.service().control('requests', {})) as { method: string; target: string }[];
  return log.filter((request) => request.method === 'GET' && request.target === '/api/organizations').length;
}

describe('an organisation vault shared by an editor and a member', () => {
  beforeAll(async () => {
    await syncedDevices(devices, ['E', 'M'], PASSWORD, { E: EVE, M: MAX });
    // The members' identity keys are those of the vaults just set up.
    await devices.service().control('org', {
      id: ACME,
      name: 'Acme',
      slug: 'acme',
      members: [
        { userId: EVE.id, name: 'Eve', canEdit: true },
        { userId: MAX.id, name: 'Max', canEdit: false },
      ],
    });
  });

  it('lets E create the vault and M join it, and E grant M access after comparing fingerprints', async () => {
    const editor = e();
    await openSettings(editor, 'orgs');
    await shows(editor, `${card}//h3`, 'Acme');
    await shows(editor, stage, 'No vault');
    await enabled(editor, `${card}//span[contains(@class,"badge")][normalize-space(.)="editor"]`);
    await press(editor, `${card}${button('Create vault')}`);
    await noticeShown(editor, 'Vault for “Acme” created');
    await shows(editor, stage, 'Available');

    // Deleting E's personal vault now would lose Acme's only key copy.
    await openSettings(editor, 'sync');
    await press(editor, button('Delete…'));
    await dialogNamed(editor, /^Delete the sync vault\?$/);
    await waitFor('the last-holder warning', async () =>
      (await textAt(editor, dialog)).includes(
        "You are the only one holding the vault key of “Acme”. After the deletion nobody can open it: the organization's shared keys are lost and the vault has to be recreated. Grant access to another member in Organizations first.",
      ),
    );
    await press(editor, `${dialog}${button('Cancel')}`);
    await dialogClosed(editor);

    const member = m();
    await openSettings(member, 'orgs');
    await shows(member, stage, 'Not joined');
    await press(member, `${card}${button('Join')}`);
    await noticeShown(member, 'You joined “Acme”');
    await shows(member, stage, 'Waiting for access');
    const fingerprint = await textAt(member, ownFingerprint);
    expect(fingerprint).toMatch(/^([0-9a-f]{4} ){7}[0-9a-f]{4}$/);
    expect(await textAt(member, `${card}//*[contains(@class,"own-fingerprint")]//code`)).toBe(fingerprint);

    await refresh(editor);
    await shows(editor, pendingTitle, 'Waiting for access · 1');
    await shows(editor, `${pendingMax}//*[contains(@class,"badge")]`, 'New');
    expect(await textAt(editor, `${pendingMax}//code`)).toBe(fingerprint);
    await press(editor, `${pendingMax}${button('Verify and grant access…')}`);
    await dialogNamed(editor, /^Grant access: Max$/);
    expect(await textAt(editor, `${dialog}//code`)).toBe(fingerprint);
    await press(editor, `${dialog}${button('Fingerprint matches')}`);
    await noticeShown(editor, 'Max: access to “Acme” granted');
    await dialogClosed(editor);
    await waitFor('no member waiting', async () => (await editor.findElements(By.xpath(pendingMax))).length === 0);

    await refresh(member);
    await shows(member, stage, 'Available');
  });

  it('lets E share a key pair from ~/.ssh on the keys page and M install it there', async () => {
    const sshE = join(homeE, '.ssh');
    mkdirSync(sshE, { recursive: true, mode: 0o700 });
    execFileSync('ssh-keygen', ['-q', '-N', '', '-t', 'ed25519', '-C', 'eve@acme', '-f', join(sshE, 'id_ed25519')]);
    const publicKey = readFileSync(join(sshE, 'id_ed25519.pub'), 'utf8').split(' ').slice(0, 2).join(' ');

    const editor = e();
    await openKeysPage(editor);
    await press(editor, `${SHOWN_PAGE}//*[@data-org-keys=${text(ACME)}]${button('Add a key from ~/.ssh')}`);
    await dialogNamed(editor, /^Add a key to “Acme”$/);
    await press(editor, `${dialog}//*[@role="radio"][.//strong[normalize-space(.)="id_ed25519"]]`);
    await waitFor('the install name', async () =>
      (await textAt(editor, dialog)).includes('Colleagues get it installed as ~/.ssh/acme_id_ed25519.'),
    );
    await press(editor, `${dialog}${button('Add key')}`);
    await noticeShown(editor, 'Key “id_ed25519” added to “Acme”');
    await dialogClosed(editor);
    await enabled(editor, orgKey('id_ed25519'));

    // M's list was read before the key was added; syncing the organisation reads it again.
    const member = m();
    await openSettings(member, 'orgs');
    await press(member, `${card}${button('Sync')}`);
    await noticeShown(member, '“Acme” synced');
    await openKeysPage(member);
    await press(member, `${orgKey('id_ed25519')}${button('Install to ~/.ssh')}`);
    const installed = join(homeM, '.ssh', 'acme_id_ed25519');
    await noticeShown(member, `Key installed: ${installed}`);
    expect(statSync(installed).mode & 0o777).toBe(0o600);
    expect(
      execFileSync('ssh-keygen', ['-y', '-f', installed], { encoding: 'utf8' }).trim().split(' ').slice(0, 2).join(' '),
    ).toBe(publicKey);
    await shows(member, `${orgKey('id_ed25519')}//span[contains(@class,"sync-badge")]`, 'Installed');
  });

  it('keeps the section when the organisation list fails, and the delete button until the list answers', async () => {
    const editor = e();
    const service = devices.service();
    // The section reads the list when it opens: the failure is for the read after that one.
    const before = await listRequests();
    await openSettings(editor, 'orgs');
    await waitFor('the list read on opening', async () => (await listRequests()) > before);
    await enabled(editor, refreshButton);
    await shows(editor, stage, 'Available');
    await service.control('script', {
      method: 'GET',
      path: '/api/organizations',
      response: { status: 500, json: { error: { code: 'INTERNAL', message: 'down for a moment' } } },
    });
    await press(editor, refreshButton);
    const failure = `//*[contains(@class,"load-failed")]`;
    await waitFor('the list failure', async () =>
      (await textAt(editor, `${failure}//*[@role="alert"]`)).includes('HTTP 500'),
    );
    await enabled(editor, `${failure}${button('Retry')}`);
    // The failure stands in the list's place; the rest of the section stays.
    await enabled(editor, refreshButton);
    await enabled(editor, ownFingerprint);
    await press(editor, `${failure}${button('Retry')}`);
    await waitFor('the failure gone', async () => (await editor.findElements(By.xpath(failure))).length === 0);
    await shows(editor, stage, 'Available');

    // A slow list: the warning it decides is not there yet, so deleting stays disabled.
    const delayMs = 6_000;
    await service.control('script', { method: 'GET', path: '/api/organizations', routed: true, response: { delayMs } });
    await openSettings(editor, 'sync');
    await press(editor, button('Delete…'));
    await dialogNamed(editor, /^Delete the sync vault\?$/);
    const opened = Date.now();
    await (await enabled(editor, `${dialog}//input`)).sendKeys('delete');
    const remove = `${dialog}${button('Delete vault')}`;
    expect(await (await editor.findElement(By.xpath(remove))).isEnabled()).toBe(false);
    await new Promise((resolve) => setTimeout(resolve, 2_000));
    expect(await (await editor.findElement(By.xpath(remove))).isEnabled()).toBe(false);
    expect(await textAt(editor, dialog)).toContain('Loading organizations…');
    await enabled(editor, remove);
    expect(Date.now() - opened).toBeGreaterThanOrEqual(delayMs - 1_000);
    expect(await textAt(editor, dialog)).toContain('This account loses access to organization vaults (“Acme”)');
    // The typed word is input the dialog would lose: Cancel asks first.
    await press(editor, `${dialog}${button('Cancel')}`);
    await discardTyped(editor);
    await dialogClosed(editor);
  });

  it("stops at a swapped vault key until E accepts it, and grants nothing when M's key changes after the check", async () => {
    const editor = e();
    const service = devices.service();
    await service.control('org-swap-key', { org: ACME, holders: [EVE.id] });
    await refresh(editor);
    await shows(editor, stage, 'Key changed');
    await press(editor, `${card}${button('Accept new key…')}`);
    await dialogNamed(editor, /^Accept the new key of “Acme”\?$/);
    await press(editor, `${dialog}${button('Accept key')}`);
    await noticeShown(editor, 'New vault key of “Acme” accepted');
    await dialogClosed(editor);
    await shows(editor, stage, 'Available');

    // M holds no copy of the new key: E verified M's key before, and is about to grant again.
    await shows(editor, `${pendingMax}//*[contains(@class,"badge")]`, 'Key already verified');
    const checked = await textAt(editor, `${pendingMax}//code`);
    await press(editor, `${pendingMax}${button('Verify and grant access…')}`);
    await dialogNamed(editor, /^Grant access: Max$/);
    await service.control('org-member-key', {
      org: ACME,
      user: MAX.id,
      identityPublicKey: randomBytes(32).toString('base64'),
    });
    await press(editor, `${dialog}${button('Fingerprint matches')}`);
    await waitFor('the failure in the dialog', async () =>
      (await textAt(editor, dialog)).includes(
        "The member's key changed after verification — access was not granted. Verify the new fingerprint and retry.",
      ),
    );
    expect(await editor.findElements(By.xpath(dialog))).toHaveLength(1);
    await press(editor, `${dialog}${button('Cancel')}`);
    await dialogClosed(editor);

    await refresh(editor);
    await shows(editor, `${pendingMax}//*[contains(@class,"badge")]`, 'Key changed');
    expect(await textAt(editor, pendingMax)).toContain(`Another key was verified before: ${checked}`);
    await refresh(m());
    await shows(m(), stage, 'Waiting for access');
  });
});
