// The rules of the snippets page: what a search finds, how a command is typed into a terminal,
// which terminals and hosts the "Run" menu offers, how a snippet is sent to be saved, and the
// run itself.
import { translate } from '../i18n/lookup';
import { matchesQuery } from '../components/SearchField';
import { describeSshError, showErrorNotice } from '../lib/errors';
import type { HostEntry } from '../hosts/helpers';
import { pushNotice } from '../lib/notices';
import { INPUT_LIMITS, charCount, hasControlChar, trimWhiteSpace } from '../lib/textRules';
import type { Snippet } from '../lib/types';
import {
  activateTerminal,
  openTerminal,
  sendToTerminal,
  waitForTerminalInput,
  type TerminalTab,
} from '../terminal/tabs';

export const NEW_SNIPPET: Snippet = { id: '', name: '', command: '', description: '', hosts: [], updatedAt: 0 };

export function snippetMatches(snippet: Snippet, query: string): boolean {
  return matchesQuery(query, [snippet.name, snippet.command, snippet.description, ...snippet.hosts]);
}

// Each line is typed and entered as its own command.
export function snippetKeystrokes(command: string): string {
  const lines = command.replace(/\r\n?/g, '\n').replace(/\n+$/, '');
  return `${lines.split('\n').join('\r')}\r`;
}

// The snippet's hosts' tabs first, then the others, each group in tab order.
export function runTabs(snippet: Snippet, terminals: readonly TerminalTab[]): TerminalTab[] {
  const mine = terminals.filter((tab) => snippet.hosts.includes(tab.alias));
  return [...mine, ...terminals.filter((tab) => !snippet.hosts.includes(tab.alias))];
}

// Hosts of the config in its order, only the snippet's own when it names any.
export function runHosts(snippet: Snippet, hosts: readonly HostEntry[]): HostEntry[] {
  if (snippet.hosts.length === 0) return [...hosts];
  const chosen = new Set(snippet.hosts);
  return hosts.filter((host) => chosen.has(host.alias));
}

// What is sent: names trimmed as the core trims them, the command with LF line ends and no
// trailing white space.
export function snippetToSave(snippet: Snippet): Snippet {
  return {
    ...snippet,
    name: trimWhiteSpace(snippet.name),
    command: snippet.command.replace(/\r\n/g, '\n').trimEnd(),
    description: snippet.description.trim(),
  };
}

// The key of what the core refuses in a snippet's name, or null.
// Whether the editor holds what it opened with: the same texts and the same hosts, in any order.
export function sameSnippetDraft(draft: Snippet, initial: Snippet): boolean {
  const hosts = (list: readonly string[]) => [...list].sort().join('\n');
  return (
    draft.name === initial.name &&
    draft.command === initial.command &&
    draft.description === initial.description &&
    hosts(draft.hosts) === hosts(initial.hosts)
  );
}

export function snippetNameProblem(name: string): string | null {
  const trimmed = trimWhiteSpace(name);
  if (trimmed === '') return 'snippets.nameRequired';
  if (charCount(trimmed) > INPUT_LIMITS.snippetName.maxChars) return 'snippets.nameTooLong';
  if (hasControlChar(trimmed)) return 'snippets.nameControlChar';
  return null;
}

export function snippetProblems(snippet: Snippet): { name: string | null; command: string | null } {
  const name = snippetNameProblem(snippet.name);
  return {
    name: name && translate(name, { max: INPUT_LIMITS.snippetName.maxChars }),
    command: snippet.command.trim() === '' ? translate('snippets.commandRequired') : null,
  };
}

export async function runInTab(key: string, label: string, command: string): Promise<void> {
  activateTerminal(key);
  const ready = await waitForTerminalInput(key);
  if (!ready || !sendToTerminal(key, snippetKeystrokes(command))) {
    pushNotice({ tone: 'error', text: translate('snippets.notReady', { label }) });
  }
}

export async function runInNewTerminal(alias: string, command: string): Promise<void> {
  let key: string;
  try {
    key = await openTerminal(alias);
  } catch (rejection) {
    showErrorNotice(rejection, describeSshError);
    return;
  }
  await runInTab(key, alias, command);
}
