// The snippets page: saved commands, run in an open terminal or a new one, edited and deleted
// through the core's snippet commands.
import { ChevronDown, Play, Plus } from 'lucide-react';
import { DropdownMenu } from 'radix-ui';
import { useRef, useState } from 'react';

import { CheckedField } from '../components/CheckedField';
import { useOpenThroughDrag } from '../components/menuDrag';
import { Overlay } from '../components/Overlay';
import { matchesQuery, SearchField } from '../components/SearchField';
import { Tip } from '../components/Tip';
import { VirtualRows, type VirtualRowsHandle } from '../components/VirtualRows';
import { Frame } from './HostDialogs';
import { HostDot } from '../hosts/HostTile';
import { formatNumber } from '../i18n/format';
import { useT } from '../i18n/lookup';
import { snippetsApi } from '../lib/api';
import { useCopy } from '../lib/clipboard';
import { errorPhrase, showFailureNotice, type ErrorPhrase } from '../lib/errors';
import { hostMetaOf, unsupportedProxy } from '../hosts/helpers';
import { useHostsMeta } from '../hosts/meta';
import { pushNotice } from '../lib/notices';
import type { HostConfig, Snippet } from '../lib/types';
import { terminalLabels } from '../terminal/tabs';
import { useTerminals } from '../terminal/tabs';
import { useHostList } from '../hosts/store';
import { LoadFailed, NothingFound, PageHeader, PageState, ReloadButton, usePageList } from '../components/PageParts';
import {
  NEW_SNIPPET,
  runHosts,
  runInNewTerminal,
  runInTab,
  runTabs,
  snippetMatches,
  sameSnippetDraft,
  snippetProblems,
  snippetToSave,
} from './snippets';

// One empty list while the host list is not read: a new one at each read would be a new answer
// every time the store is asked, and the editor would render without end.
const NO_HOSTS: readonly HostConfig[] = [];

// Past this many hosts the editor's host choice is a search showing this many matches.
export const CHIP_LIMIT = 100;

function RunMenu({ snippet }: { snippet: Snippet }) {
  const t = useT();
  const terminals = useTerminals((state) => state.terminals);
  const hosts = useHostList((state) => state.hosts?.hosts ?? null);
  const doc = useHostsMeta((state) => state.doc);
  // The lists are made only while the menu is open: every snippet card has this menu, and each
  // of them went through the whole host list at every redraw of the page.
  const [open, setOpen] = useState(false);
  const drag = useOpenThroughDrag(setOpen);
  const rows = useRef<VirtualRowsHandle | null>(null);
  const labels = terminalLabels(terminals);
  const hostOf = (alias: string) => hosts?.find((host) => host.alias === alias) ?? null;
  const tabs = open ? runTabs(snippet, terminals) : [];
  const fresh = open && hosts ? runHosts(snippet, hosts) : [];
  return (
    <DropdownMenu.Root open={open} onOpenChange={drag.onOpenChange}>
      <DropdownMenu.Trigger className="button primary small">
        <Play size={14} aria-hidden="true" />
        {t('snippets.run')}
        <ChevronDown size={12} aria-hidden="true" />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          className="menu select-menu"
          align="start"
          onKeyDownCapture={(event) => rows.current?.menuKeys(event)}
          onPointerDown={drag.onPointerDown}
        >
          <Overlay />
          <DropdownMenu.Group>
            <DropdownMenu.Label className="menu-label">{t('snippets.inOpen')}</DropdownMenu.Label>
            {tabs.length === 0 && (
              <DropdownMenu.Item className="menu-item" disabled>
                {t('snippets.noOpen')}
              </DropdownMenu.Item>
            )}
            {tabs.map((tab) => {
              const label = labels.get(tab.key) ?? tab.alias;
              return (
                <DropdownMenu.Item
                  key={tab.key}
                  className="menu-item"
                  onSelect={() => void runInTab(tab.key, label, snippet.command)}
                >
                  <HostDot host={hostOf(tab.alias)} meta={hostMetaOf(doc, tab.alias)} />
                  {label}
                </DropdownMenu.Item>
              );
            })}
          </DropdownMenu.Group>
          <DropdownMenu.Separator className="menu-separator" />
          <DropdownMenu.Group>
            <DropdownMenu.Label className="menu-label">{t('snippets.inNew')}</DropdownMenu.Label>
            {fresh.length === 0 && (
              <DropdownMenu.Item className="menu-item" disabled>
                {hosts === null ? t('snippets.readingConfig') : t('snippets.noHosts')}
              </DropdownMenu.Item>
            )}
            <VirtualRows
              count={fresh.length}
              rowHeight={30}
              scroller=".menu"
              disabled={(row) => unsupportedProxy(fresh[row]) !== null}
              handle={rows}
              render={(row) => {
                const host = fresh[row];
                const proxy = unsupportedProxy(host);
                return (
                  <DropdownMenu.Item
                    key={host.alias}
                    data-index={row}
                    className="menu-item"
                    disabled={proxy !== null}
                    onSelect={() => void runInNewTerminal(host.alias, snippet.command)}
                  >
                    <HostDot host={host} meta={hostMetaOf(doc, host.alias)} />
                    {host.alias}
                    {proxy && <span className="menu-hint">{proxy}</span>}
                  </DropdownMenu.Item>
                );
              }}
            />
          </DropdownMenu.Group>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

function SnippetCard({ snippet, onEdit, onDelete }: { snippet: Snippet; onEdit: () => void; onDelete: () => void }) {
  const t = useT();
  const { copied, error, copy } = useCopy();
  return (
    <li className="page-card snippet-card" data-snippet={snippet.id}>
      <strong>{snippet.name}</strong>
      <span className="hint">
        {snippet.hosts.length > 0 ? t('snippets.forHosts', { hosts: snippet.hosts.join(', ') }) : t('snippets.forAny')}
      </span>
      <pre className="command-text" data-selectable>
        {snippet.command}
      </pre>
      {snippet.description && <p className="hint">{snippet.description}</p>}
      {error && <p className="error-line">{error}</p>}
      <div className="card-actions">
        <RunMenu snippet={snippet} />
        <Tip text={copied ? t('common.copied') : t('snippets.copyCommand')}>
          <button
            type="button"
            className="button secondary small"
            onClick={() => void copy('command', snippet.command)}
          >
            {copied ? t('snippets.commandCopied') : t('snippets.copyCommand')}
          </button>
        </Tip>
        <button type="button" className="button secondary small" onClick={onEdit}>
          {t('snippets.editNamed', { name: snippet.name })}
        </button>
        <button type="button" className="button secondary small" onClick={onDelete}>
          {t('snippets.deleteNamed', { name: snippet.name })}
        </button>
      </div>
    </li>
  );
}

function SnippetEditor({
  initial,
  onClose,
  onSaved,
}: {
  initial: Snippet;
  onClose: () => void;
  onSaved: (list: Snippet[]) => void;
}) {
  const t = useT();
  const hosts = useHostList((state) => state.hosts?.hosts ?? NO_HOSTS);
  const [draft, setDraft] = useState(initial);
  const [tried, setTried] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ErrorPhrase | null>(null);
  const problems = snippetProblems(draft);
  const change = (patch: Partial<Snippet>) => setDraft((current) => ({ ...current, ...patch }));
  const [hostQuery, setHostQuery] = useState('');
  const aliases = hosts.map((host) => host.alias);
  const known = new Set(aliases);
  const chips = [...aliases, ...draft.hosts.filter((alias) => !known.has(alias))];
  const checked = new Set(draft.hosts);
  // A long host list is searched rather than drawn whole: thousands of chips took seconds to
  // open the dialog and to answer each key typed in it.
  const searched = chips.length > CHIP_LIMIT;
  const matching = searched ? chips.filter((alias) => matchesQuery(hostQuery, [alias])) : chips;
  const shown = matching.slice(0, CHIP_LIMIT);

  const save = async () => {
    setTried(true);
    if (problems.name || problems.command) return;
    setBusy(true);
    setError(null);
    const sent = snippetToSave(draft);
    try {
      const list = await snippetsApi.save(sent);
      pushNotice({
        tone: 'success',
        text: initial.id ? t('snippets.saved') : t('snippets.added', { name: sent.name }),
      });
      onSaved(list);
    } catch (rejection) {
      setError(errorPhrase(rejection));
      setBusy(false);
    }
  };

  return (
    <Frame
      kind="snippet"
      saves
      title={initial.id ? t('snippets.title') : t('snippets.newTitle')}
      description={t('snippets.dialogHint')}
      busy={busy}
      error={error}
      submit={t('common.save')}
      dirty={!sameSnippetDraft(draft, initial)}
      onClose={onClose}
      onSubmit={() => void save()}
    >
      <CheckedField label={t('snippets.name')} problem={tried ? problems.name : null}>
        <input
          className="input"
          autoFocus
          value={draft.name}
          onChange={(event) => change({ name: event.target.value })}
        />
      </CheckedField>
      <CheckedField label={t('snippets.command')} problem={tried ? problems.command : null}>
        <textarea
          className="input command-input"
          rows={5}
          spellCheck={false}
          autoCapitalize="off"
          autoCorrect="off"
          autoComplete="off"
          placeholder={'sudo systemctl status nginx\njournalctl -u nginx -n 50'}
          value={draft.command}
          onChange={(event) => change({ command: event.target.value })}
        />
      </CheckedField>
      <label className="field">
        <span className="field-label">
          {t('snippets.descriptionLabel')} <span className="hint">{t('snippets.optional')}</span>
        </span>
        <input
          className="input"
          maxLength={500}
          value={draft.description}
          onChange={(event) => change({ description: event.target.value })}
        />
      </label>
      <div className="field">
        <span className="field-label">{t('snippets.hosts')}</span>
        <span className="hint">{t('snippets.hostsHint')}</span>
        {chips.length === 0 ? (
          <span className="hint">{t('snippets.noConfigHosts')}</span>
        ) : (
          <>
            {searched && (
              <SearchField
                label={t('snippets.hostsSearch')}
                placeholder={t('snippets.hostsSearch')}
                value={hostQuery}
                onChange={setHostQuery}
              />
            )}
            {searched && (
              <span className="hint">
                {matching.length > shown.length
                  ? t('snippets.hostsShown', {
                      shown: formatNumber(shown.length),
                      total: formatNumber(matching.length),
                    })
                  : t('snippets.hostsAllShown', { count: matching.length })}{' '}
                {t('snippets.hostsChecked', { checked: formatNumber(checked.size) })}
              </span>
            )}
            <span className="chips">
              {shown.map((alias) => {
                const on = checked.has(alias);
                return (
                  <button
                    key={alias}
                    type="button"
                    className="chip"
                    aria-pressed={on}
                    onClick={() =>
                      change({ hosts: on ? draft.hosts.filter((item) => item !== alias) : [...draft.hosts, alias] })
                    }
                  >
                    {alias}
                  </button>
                );
              })}
            </span>
          </>
        )}
      </div>
    </Frame>
  );
}

function DeleteDialog({
  snippet,
  onClose,
  onDeleted,
}: {
  snippet: Snippet;
  onClose: () => void;
  onDeleted: (list: Snippet[]) => void;
}) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  const remove = async () => {
    setBusy(true);
    try {
      onDeleted(await snippetsApi.remove(snippet.id));
    } catch (rejection) {
      showFailureNotice(t('snippets.deleteFailed'), rejection);
      setBusy(false);
    }
  };
  return (
    <Frame
      kind="delete-snippet"
      title={t('snippets.deleteTitle', { name: snippet.name })}
      description={t('snippets.deleteText')}
      busy={busy}
      error={null}
      submit={t('common.delete')}
      destructive
      onClose={onClose}
      onSubmit={() => void remove()}
    />
  );
}

export function SnippetsPage() {
  const t = useT();
  const { list, setList, error, load } = usePageList(snippetsApi.list);
  const [query, setQuery] = useState('');
  const [editing, setEditing] = useState<Snippet | null>(null);
  const [deleting, setDeleting] = useState<Snippet | null>(null);

  const newButton = (
    <button
      type="button"
      className="button primary small"
      disabled={list === null}
      onClick={() => setEditing(NEW_SNIPPET)}
    >
      <Plus size={14} aria-hidden="true" />
      {t('snippets.new')}
    </button>
  );

  let body;
  if (error) {
    body = <LoadFailed error={error} onRetry={() => void load()} />;
  } else if (list === null) {
    body = <p className="hint page-state">{t('common.loading')}</p>;
  } else if (list.length === 0) {
    body = (
      <PageState title={t('snippets.emptyTitle')} text={t('snippets.emptyText')}>
        {newButton}
      </PageState>
    );
  } else {
    const shown = list.filter((snippet) => snippetMatches(snippet, query));
    body =
      shown.length === 0 ? (
        <NothingFound onClear={() => setQuery('')} />
      ) : (
        <ul className="page-cards" aria-label={t('snippets.list')}>
          {shown.map((snippet) => (
            <SnippetCard
              key={snippet.id}
              snippet={snippet}
              onEdit={() => setEditing(snippet)}
              onDelete={() => setDeleting(snippet)}
            />
          ))}
        </ul>
      );
  }

  return (
    <section className="page snippets-page">
      <PageHeader title={t('snippets.pageTitle')} description={t('snippets.pageDescription')}>
        <SearchField
          label={t('snippets.searchLabel')}
          placeholder={t('snippets.searchPlaceholder')}
          value={query}
          onChange={setQuery}
        />
        <ReloadButton label={t('snippets.reload')} onClick={() => void load()} />
        {newButton}
      </PageHeader>
      {body}
      {editing && (
        <SnippetEditor
          initial={editing}
          onClose={() => setEditing(null)}
          onSaved={(answer) => {
            setList(answer);
            setEditing(null);
          }}
        />
      )}
      {deleting && (
        <DeleteDialog
          snippet={deleting}
          onClose={() => setDeleting(null)}
          onDeleted={(answer) => {
            setList(answer);
            setDeleting(null);
          }}
        />
      )}
    </section>
  );
}
