// The keychain page: the key pairs of ~/.ssh, made, copied, shown in the file manager and moved
// to the trash through the core's key commands.
import { Eye, EyeOff, KeyRound, Plus, TriangleAlert } from 'lucide-react';
import { Dialog, RadioGroup } from 'radix-ui';
import { useState } from 'react';

import { CheckedField } from '../components/CheckedField';
import { DialogFrame, useDialogCall } from '../components/DialogFrame';
import { SearchField } from '../components/SearchField';
import { Frame } from './HostDialogs';
import { useT } from '../i18n/lookup';
import { fsApi, sshApi } from '../lib/api';
import { OrgKeysSection } from '../orgs/OrgKeysSection';
import { KeySyncRow } from '../sync/SyncItems';
import { useCopy } from '../lib/clipboard';
import { describeError, errorLine, showErrorNotice } from '../lib/errors';
import { platform } from '../lib/platform';
import type { KeyGenerateRequest, SshKeyInfo, SshKeys } from '../lib/types';
import { LoadFailed, NothingFound, PageHeader, PageState, ReloadButton, usePageList } from '../components/PageParts';
import { keyKindText } from '../lib/keyKind';
import { checkKeyFileName, freeKeyName, KEY_TYPES, keyMatches } from './keys';

function CopyButton(props: {
  copied: boolean;
  label: string;
  done: string;
  text: string | null;
  onCopy: (text: string) => void;
}) {
  const { text } = props;
  return (
    <button
      type="button"
      className="button secondary small"
      disabled={!text}
      onClick={() => text && props.onCopy(text)}
    >
      {props.copied ? props.done : props.label}
    </button>
  );
}

function KeyCard({ keyInfo, highlight, onDelete }: { keyInfo: SshKeyInfo; highlight: boolean; onDelete: () => void }) {
  const t = useT();
  const { copied, error, copy } = useCopy();
  const revealed = keyInfo.privatePath ?? keyInfo.publicPath;
  return (
    <li className="page-card key-card" data-key={keyInfo.name} data-highlight={highlight || undefined}>
      <div className="key-card-head">
        <span className={`host-tile small${keyInfo.privatePath ? '' : ' neutral'}`} aria-hidden="true">
          <KeyRound size={14} />
        </span>
        <strong data-selectable>{keyInfo.name}</strong>
        <span className="badge">{keyKindText(keyInfo)}</span>
        {keyInfo.encrypted === true && <span className="badge">{t('keys.card.passphrase')}</span>}
        {keyInfo.encrypted === false && <span className="badge">{t('keys.card.noPassphrase')}</span>}
        {keyInfo.format === 'putty' && <span className="badge">PuTTY</span>}
        {!keyInfo.privatePath && <span className="badge">{t('keys.card.onlyPub')}</span>}
        {!keyInfo.publicPath && (
          <span className="badge">
            <TriangleAlert size={12} aria-hidden="true" /> {t('keys.card.noPub')}
          </span>
        )}
      </div>
      <dl className="key-rows">
        {keyInfo.comment && (
          <>
            <dt>{t('keys.card.comment')}</dt>
            <dd data-selectable>{keyInfo.comment}</dd>
          </>
        )}
        {keyInfo.fingerprint && (
          <>
            <dt>{t('keys.card.fingerprint')}</dt>
            <dd data-selectable>
              <code>{keyInfo.fingerprint}</code>
            </dd>
          </>
        )}
        <dt>{t('keys.card.hosts')}</dt>
        <dd>{keyInfo.usedBy.length > 0 ? keyInfo.usedBy.join(', ') : t('keys.card.notUsed')}</dd>
      </dl>
      {keyInfo.privatePath && <KeySyncRow fileName={keyInfo.name} />}
      {error && <p className="error-line">{error}</p>}
      <div className="card-actions">
        <CopyButton
          copied={copied === 'public'}
          label={t('keys.card.copyPublic')}
          done={t('common.copied')}
          text={keyInfo.publicKey}
          onCopy={(text) => void copy('public', text)}
        />
        <CopyButton
          copied={copied === 'fingerprint'}
          label={t('keys.card.copyFingerprint')}
          done={t('keys.card.fingerprintCopied')}
          text={keyInfo.fingerprint}
          onCopy={(text) => void copy('fingerprint', text)}
        />
        {revealed && (
          <button
            type="button"
            className="button secondary small"
            onClick={() => void fsApi.reveal(revealed).catch(showErrorNotice)}
          >
            {t(`platform.reveal.${platform}`)}
          </button>
        )}
        <button type="button" className="button secondary small" onClick={onDelete}>
          {t('keys.card.delete')}
        </button>
      </div>
    </li>
  );
}

function DeleteKeyDialog({
  keyInfo,
  onClose,
  reload,
}: {
  keyInfo: SshKeyInfo;
  onClose: () => void;
  reload: () => Promise<unknown>;
}) {
  const t = useT();
  const { busy, error, run } = useDialogCall(onClose);
  const files = [keyInfo.privatePath, keyInfo.publicPath].filter((path): path is string => path !== null);
  return (
    <Frame
      kind="delete-key"
      title={t('keys.delete.title', { name: keyInfo.name })}
      description={files.length === 2 ? t('keys.delete.bothFiles') : t('keys.delete.oneFile')}
      busy={busy}
      error={error}
      submit={t('keys.delete.confirm')}
      destructive
      onClose={onClose}
      onSubmit={() =>
        void run(async () => {
          await sshApi.keyDelete(keyInfo.name);
          await reload();
        })
      }
    >
      <ul className="key-files" data-selectable>
        {files.map((path) => (
          <li key={path}>
            <code>{path}</code>
          </li>
        ))}
      </ul>
      {keyInfo.usedBy.length > 0 && (
        <p className="warning-line">{t('keys.delete.usedBy', { hosts: keyInfo.usedBy.join(', ') })}</p>
      )}
    </Frame>
  );
}

function CreatedDialog({ keyInfo, onClose }: { keyInfo: SshKeyInfo; onClose: () => void }) {
  const t = useT();
  const { copied, error, copy } = useCopy();
  return (
    <DialogFrame className="host-dialog" data-dialog="key-created" onClose={onClose}>
      <Dialog.Title className="dialog-title">{t('keys.generate.created', { name: keyInfo.name })}</Dialog.Title>
      <Dialog.Description className="dialog-text">{t('keys.generate.createdHint')}</Dialog.Description>
      <label className="field">
        <span className="field-label">{t('keys.generate.publicKey')}</span>
        <textarea
          className="input command-input"
          readOnly
          rows={4}
          value={keyInfo.publicKey ?? ''}
          onFocus={(event) => event.target.select()}
        />
      </label>
      {keyInfo.fingerprint && <code data-selectable>{keyInfo.fingerprint}</code>}
      {error && <p className="error-line">{error}</p>}
      <div className="dialog-actions">
        <button type="button" className="button secondary" onClick={onClose}>
          {t('common.done')}
        </button>
        <button type="button" className="button primary" onClick={() => void copy('public', keyInfo.publicKey ?? '')}>
          {copied ? t('common.copied') : t('keys.card.copyPublic')}
        </button>
      </div>
    </DialogFrame>
  );
}

function GenerateDialog(props: {
  list: SshKeys;
  onClose: () => void;
  onCreated: (name: string) => Promise<SshKeyInfo | null>;
}) {
  const t = useT();
  const keys = props.list.keys;
  const [keyType, setKeyType] = useState<KeyGenerateRequest['keyType']>('ed25519');
  const [name, setName] = useState(() => freeKeyName('id_ed25519', keys));
  const [nameEdited, setNameEdited] = useState(false);
  const [tried, setTried] = useState(false);
  const [comment, setComment] = useState(props.list.defaultComment);
  const [passphrase, setPassphrase] = useState('');
  const [repeat, setRepeat] = useState('');
  const [shown, setShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [created, setCreated] = useState<SshKeyInfo | null>(null);

  const checking = nameEdited || tried;
  const nameProblem = checkKeyFileName(name, keys);
  const passProblem = passphrase !== '' && repeat !== passphrase ? t('keys.generate.mismatch') : null;
  const commentProblem = [...comment].length > 256 ? t('keys.generate.commentTooLong') : null;
  const firstProblem = nameProblem ?? passProblem ?? commentProblem;

  const chooseType = (id: KeyGenerateRequest['keyType']) => {
    setKeyType(id);
    const type = KEY_TYPES.find((entry) => entry.id === id);
    if (!nameEdited && type) setName(freeKeyName(type.file, keys));
  };

  const create = async () => {
    setTried(true);
    if (firstProblem) return;
    setBusy(true);
    setError(null);
    try {
      await sshApi.keyGenerate({
        name,
        keyType,
        comment: comment.trim(),
        passphrase: passphrase === '' ? null : passphrase,
      });
    } catch (rejection) {
      setError(errorLine(rejection));
      setBusy(false);
      return;
    }
    setPassphrase('');
    setRepeat('');
    const made = await props.onCreated(name);
    setBusy(false);
    if (made?.publicKey) setCreated(made);
    else props.onClose();
  };

  if (created) return <CreatedDialog keyInfo={created} onClose={props.onClose} />;

  const passwordType = shown ? 'text' : 'password';
  return (
    <Frame
      kind="generate-key"
      title={t('keys.generate.title')}
      description={t('keys.generate.description')}
      busy={busy}
      error={error}
      submit={busy ? t('keys.generate.creating') : t('keys.generate.create')}
      dirty={nameEdited || comment !== props.list.defaultComment || passphrase !== '' || repeat !== ''}
      onClose={props.onClose}
      onSubmit={() => void create()}
    >
      <RadioGroup.Root
        className="key-types"
        aria-label={t('keys.generate.type')}
        value={keyType}
        onValueChange={(value) => chooseType(value as typeof keyType)}
      >
        {KEY_TYPES.map((type) => (
          <RadioGroup.Item key={type.id} value={type.id} className="key-type-card">
            <strong>{type.label}</strong>
            <span className="hint">{t(`keys.types.${type.id}`)}</span>
          </RadioGroup.Item>
        ))}
      </RadioGroup.Root>
      <CheckedField label={t('keys.generate.fileName')} problem={checking ? nameProblem : null}>
        <input
          className="input"
          value={name}
          spellCheck={false}
          onChange={(event) => {
            setNameEdited(true);
            setName(event.target.value.trim());
          }}
        />
      </CheckedField>
      {!(checking && nameProblem) && (
        <span className="hint">{t('keys.generate.publicPart', { name: name === '' ? '…' : name })}</span>
      )}
      <CheckedField label={t('keys.generate.comment')} problem={commentProblem}>
        <input
          className="input"
          value={comment}
          onChange={(event) => setComment(event.target.value.replace(/[\r\n]/g, ''))}
        />
      </CheckedField>
      {!commentProblem && <span className="hint">{t('keys.generate.commentHint')}</span>}
      {/* The two passphrase fields, with the switch that shows them right under them. */}
      <div className="passphrase-fields">
        <CheckedField label={t('keys.generate.passphrase')} problem={null}>
          <input
            className="input"
            type={passwordType}
            autoComplete="new-password"
            placeholder={t('keys.generate.optional')}
            value={passphrase}
            onChange={(event) => setPassphrase(event.target.value)}
          />
        </CheckedField>
        <CheckedField label={t('keys.generate.repeatPassphrase')} problem={checking ? passProblem : null}>
          <input
            className="input"
            type={passwordType}
            autoComplete="new-password"
            disabled={passphrase === ''}
            value={repeat}
            onChange={(event) => setRepeat(event.target.value)}
          />
        </CheckedField>
        <button type="button" className="link-button" onClick={() => setShown(!shown)}>
          {shown ? <EyeOff size={14} aria-hidden="true" /> : <Eye size={14} aria-hidden="true" />}
          {shown ? t('keys.generate.hidePassphrase') : t('keys.generate.showPassphrase')}
        </button>
      </div>
      {!(checking && passProblem) && <span className="hint">{t('keys.generate.passphraseHint')}</span>}
    </Frame>
  );
}

type KeyDialog = { kind: 'generate' } | { kind: 'delete'; key: SshKeyInfo };

// The keys page shows the core's own message when the folder cannot be read.
const failureMessage = (rejection: unknown) => describeError(rejection).detail;

export function KeychainPage() {
  const t = useT();
  const { list, error, load } = usePageList(sshApi.keys, failureMessage);
  const [query, setQuery] = useState('');
  const [dialog, setDialog] = useState<KeyDialog | null>(null);
  const [highlight, setHighlight] = useState<string | null>(null);

  const createButton = (
    <button
      type="button"
      className="button primary small"
      disabled={list === null}
      onClick={() => setDialog({ kind: 'generate' })}
    >
      <Plus size={14} aria-hidden="true" />
      {t('keys.page.create')}
    </button>
  );

  let body;
  if (error) {
    body = <LoadFailed error={error} onRetry={() => void load()} />;
  } else if (list === null) {
    body = <p className="hint page-state">{t('keys.page.reading')}</p>;
  } else if (list.keys.length === 0) {
    body = (
      <PageState title={t('keys.page.emptyTitle')} text={t('keys.page.emptyText')}>
        {createButton}
      </PageState>
    );
  } else {
    const shown = list.keys.filter((key) => keyMatches(key, query));
    body =
      shown.length === 0 ? (
        <NothingFound onClear={() => setQuery('')} />
      ) : (
        <ul className="page-cards" aria-label={t('keys.page.list')}>
          {shown.map((key) => (
            <KeyCard
              key={key.name}
              keyInfo={key}
              highlight={key.name === highlight}
              onDelete={() => setDialog({ kind: 'delete', key })}
            />
          ))}
        </ul>
      );
  }

  return (
    <section className="page keychain-page">
      <PageHeader
        title={t('keys.page.title')}
        description={list ? t('keys.page.count', { dir: list.dir, count: list.keys.length }) : '~/.ssh'}
      >
        <SearchField
          label={t('keys.page.searchLabel')}
          placeholder={t('keys.page.searchPlaceholder')}
          value={query}
          onChange={setQuery}
        />
        <ReloadButton label={t('keys.page.reload')} onClick={() => void load()} />
        {createButton}
      </PageHeader>
      {body}
      <OrgKeysSection />
      {dialog?.kind === 'delete' && (
        <DeleteKeyDialog keyInfo={dialog.key} onClose={() => setDialog(null)} reload={load} />
      )}
      {dialog?.kind === 'generate' && list && (
        <GenerateDialog
          list={list}
          onClose={() => setDialog(null)}
          onCreated={async (name) => {
            setHighlight(name);
            const answer = await load();
            return answer?.keys.find((key) => key.name === name) ?? null;
          }}
        />
      )}
    </section>
  );
}
