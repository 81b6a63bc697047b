// The dialogs of the hosts page: operating system and colour, terminal theme, a group (new or
// existing) and the group's deletion. Each keeps its failure inside as an error line, cannot be
// dismissed while its call runs and closes on success.
import { Check } from 'lucide-react';
import { Dialog, RadioGroup } from 'radix-ui';
import { useEffect, useState, type FormEvent, type ReactNode } from 'react';

import { CheckedField } from '../components/CheckedField';
import { DialogCancel, DialogFrame, useDialogCall } from '../components/DialogFrame';
import { ErrorLine } from '../components/ErrorLine';
import { useT } from '../i18n/lookup';
import { terminalSettingsApi } from '../lib/api';
import { freeGroupName, guessOs, hostMetaOf, type HostEntry } from '../hosts/helpers';
import { createGroup, deleteGroup, patchHostMeta, updateGroup, useHostsMeta } from '../hosts/meta';
import { pushNotice } from '../lib/notices';
import { isSaveKey, useSaveGuard } from '../lib/saveGuard';
import { INPUT_LIMITS, charCount, hasControlChar, trimWhiteSpace } from '../lib/textRules';
import type { HostGroup } from '../lib/types';
import { DEFAULT_THEME_ID, resolveTheme, themeColor, TERMINAL_THEMES } from '../themes/options';
import { normalizeTerminalSettings } from '../terminal/settings';
import { ColorChoice, OsChoice } from '../hosts/MetaFields';

const NO_GROUPS: readonly HostGroup[] = [];

export type DialogRequest =
  | { kind: 'look'; alias: string }
  | { kind: 'theme'; alias: string }
  | { kind: 'group'; groupId: string | null; assign: string | null }
  | { kind: 'delete'; groupId: string };

export function Frame(props: {
  title: string;
  description: string;
  busy: boolean;
  error: string | null;
  submit: string;
  destructive?: boolean;
  // Something typed that closing would lose: Cancel and Escape ask first.
  dirty?: boolean;
  onClose: () => void;
  onSubmit: () => void;
  children?: ReactNode;
  kind: string;
  // The dialog saves what its fields hold: Ctrl+S submits it from any field, as Enter does.
  saves?: boolean;
}) {
  const t = useT();
  const form = useSaveGuard<HTMLFormElement>();
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (props.busy) return;
    form.guard(() => {
      props.onSubmit();
      // A refusal shows its problems only now.
      form.focusOnceShown();
    });
  };
  return (
    <DialogFrame
      className="host-dialog"
      data-dialog={props.kind}
      busy={props.busy}
      dirty={props.dirty}
      onClose={props.onClose}
    >
      <form
        ref={form.scope}
        onSubmit={submit}
        onKeyDown={(event) => {
          if (!props.saves || !isSaveKey(event)) return;
          event.preventDefault();
          event.currentTarget.requestSubmit();
        }}
      >
        <Dialog.Title className="dialog-title">{props.title}</Dialog.Title>
        <Dialog.Description className="dialog-text">{props.description}</Dialog.Description>
        {props.children}
        <ErrorLine error={props.error} />
        <div className="dialog-actions">
          <DialogCancel disabled={props.busy} onClose={props.onClose}>
            {t('common.cancel')}
          </DialogCancel>
          {/* Never held back by a problem: pressing it (or Enter in a field) takes the user to
              the field that shows one. */}
          <button
            type="submit"
            className={`button ${props.destructive ? 'destructive' : 'primary'}`}
            disabled={props.busy}
          >
            {props.submit}
          </button>
        </div>
      </form>
    </DialogFrame>
  );
}

function LookDialog({ host, onClose }: { host: HostEntry; onClose: () => void }) {
  const t = useT();
  const meta = useHostsMeta((state) => hostMetaOf(state.doc, host.alias));
  const [os, setOs] = useState(meta.os);
  const [color, setColor] = useState(meta.color);
  const { busy, error, run } = useDialogCall(onClose);
  return (
    <Frame
      kind="look"
      saves
      title={t('hosts.look.title', { alias: host.alias })}
      description={t('hosts.look.description')}
      busy={busy}
      error={error}
      submit={t('common.save')}
      onClose={onClose}
      onSubmit={() => void run(() => patchHostMeta(host.alias, { os, color }))}
    >
      <OsChoice value={os} guess={guessOs(host.alias, host.hostname)} color={color} onChange={setOs} />
      <div className="field">
        <span className="field-label">{t('hosts.look.tileColor')}</span>
        <ColorChoice
          value={color}
          label={t('hosts.look.tileColor')}
          noneLabel={t('hosts.look.osColor')}
          onChange={setColor}
        />
      </div>
    </Frame>
  );
}

const AUTO = 'auto';

function ThemeDialog({ alias, onClose }: { alias: string; onClose: () => void }) {
  const t = useT();
  const current = useHostsMeta((state) => hostMetaOf(state.doc, alias).terminalTheme);
  const [choice, setChoice] = useState(current ?? AUTO);
  // The default theme as the core has it now; the built-in default until then or on failure.
  const [defaultTheme, setDefaultTheme] = useState(DEFAULT_THEME_ID);
  useEffect(() => {
    let live = true;
    terminalSettingsApi.get().then(
      (answer) => live && setDefaultTheme(normalizeTerminalSettings(answer).theme),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  const { busy, error, run } = useDialogCall(onClose);
  const apply = () => {
    const terminalTheme = choice === AUTO ? null : choice;
    if (terminalTheme === current) onClose();
    else void run(() => patchHostMeta(alias, { terminalTheme }));
  };
  return (
    <Frame
      kind="theme"
      saves
      title={t('hosts.theme.title', { alias })}
      description={t('hosts.theme.description')}
      busy={busy}
      error={error}
      submit={t('common.apply')}
      onClose={onClose}
      onSubmit={apply}
    >
      <RadioGroup.Root
        className="theme-list"
        aria-label={t('hosts.meta.themeGroup')}
        value={choice}
        onValueChange={setChoice}
      >
        <RadioGroup.Item value={AUTO} className="theme-list-row">
          <span className="theme-auto" aria-hidden="true">
            {t('hosts.meta.autoShort')}
          </span>
          <span className="theme-list-text">
            <span>{t('hosts.meta.defaultTheme')}</span>
            <span className="hint">
              {t('hosts.meta.currentTheme', { name: resolveTheme(null, defaultTheme).name })}
            </span>
          </span>
          {choice === AUTO && <Check size={14} aria-hidden="true" />}
        </RadioGroup.Item>
        {TERMINAL_THEMES.map((theme) => (
          <RadioGroup.Item key={theme.id} value={theme.id} className="theme-list-row">
            <span
              className="theme-preview"
              style={{ background: theme.background, color: theme.foreground, borderColor: themeColor(theme, 'green') }}
              aria-hidden="true"
            >
              <span style={{ color: themeColor(theme, 'green') }}>$</span> ls
            </span>
            <span className="theme-list-text">{theme.name}</span>
            {choice === theme.id && <Check size={14} aria-hidden="true" />}
          </RadioGroup.Item>
        ))}
      </RadioGroup.Root>
    </Frame>
  );
}

// The problem with a group name, once the user has tried to submit: what the core refuses
// (blank once trimmed, too long, a control character), or the name of another group in any case.
export function groupNameProblem(name: string, groups: readonly HostGroup[], ownId: string | null): string | null {
  const trimmed = trimWhiteSpace(name);
  if (trimmed === '') return 'hosts.group.nameRequired';
  if (charCount(trimmed) > INPUT_LIMITS.groupName.maxChars) return 'hosts.group.nameTooLong';
  if (hasControlChar(trimmed)) return 'hosts.group.nameControlChar';
  const clash = groups.some((group) => group.id !== ownId && group.name.toLowerCase() === trimmed.toLowerCase());
  return clash ? 'hosts.group.nameTaken' : null;
}

function GroupDialog({
  groupId,
  assign,
  onClose,
}: {
  groupId: string | null;
  assign: string | null;
  onClose: () => void;
}) {
  const t = useT();
  const groups = useHostsMeta((state) => state.doc?.groups ?? NO_GROUPS);
  const existing = groupId === null ? null : (groups.find((group) => group.id === groupId) ?? null);
  const [initialName] = useState(() => existing?.name ?? freeGroupName(groups));
  const [initialColor] = useState(() => existing?.color?.toUpperCase() ?? null);
  const [name, setName] = useState(initialName);
  const [color, setColor] = useState(initialColor);
  const [tried, setTried] = useState(false);
  const { busy, error, run } = useDialogCall(onClose);
  const problem = tried ? groupNameProblem(name, groups, existing?.id ?? null) : null;
  const submit = () => {
    setTried(true);
    if (groupNameProblem(name, groups, existing?.id ?? null)) return;
    if (existing) {
      void run(() => updateGroup(existing.id, { name, color }));
      return;
    }
    void run(async () => {
      const created = await createGroup(name, color);
      if (assign !== null) {
        await patchHostMeta(assign, { group: created.id });
        pushNotice({ tone: 'success', text: t('hosts.group.hostMoved', { alias: assign, group: created.name }) });
      } else {
        pushNotice({ tone: 'success', text: t('hosts.group.created', { group: created.name }) });
      }
    });
  };
  return (
    <Frame
      kind="group"
      saves
      title={existing ? t('hosts.group.title') : t('hosts.group.newTitle')}
      description={assign !== null ? t('hosts.group.assignHint', { alias: assign }) : t('hosts.group.hint')}
      busy={busy}
      error={error}
      submit={existing ? t('common.save') : t('common.create')}
      dirty={name !== initialName || color !== initialColor}
      onClose={onClose}
      onSubmit={submit}
    >
      <CheckedField
        label={t('hosts.group.name')}
        problem={problem && t(problem, { max: INPUT_LIMITS.groupName.maxChars })}
      >
        <input className="input" autoFocus value={name} onChange={(event) => setName(event.target.value)} />
      </CheckedField>
      <div className="field">
        <span className="field-label">{t('hosts.group.color')}</span>
        <ColorChoice
          value={color}
          label={t('hosts.group.colorLabel')}
          noneLabel={t('hosts.group.accentColor')}
          onChange={setColor}
        />
      </div>
    </Frame>
  );
}

function DeleteDialog({
  group,
  count,
  onClose,
}: {
  group: HostGroup;
  count: number;
  onClose: (deleted: boolean) => void;
}) {
  const t = useT();
  const { busy, error, run } = useDialogCall(() => onClose(true));
  return (
    <Frame
      kind="delete"
      title={t('hosts.group.deleteTitle', { group: group.name })}
      description={
        count > 0
          ? t('hosts.group.deleteWithHosts', { count: t('hosts.count', { count }) })
          : t('hosts.group.deleteEmpty')
      }
      busy={busy}
      error={error}
      submit={t('hosts.group.delete')}
      destructive
      onClose={() => onClose(false)}
      onSubmit={() => void run(() => deleteGroup(group.id))}
    />
  );
}

export function HostDialogs({
  request,
  hosts,
  counts,
  onClose,
}: {
  request: DialogRequest | null;
  hosts: readonly HostEntry[];
  counts: ReadonlyMap<string, number>;
  onClose: (deletedGroup?: string) => void;
}) {
  const groups = useHostsMeta((state) => state.doc?.groups ?? NO_GROUPS);
  if (!request) return null;
  switch (request.kind) {
    case 'look': {
      const host = hosts.find((entry) => entry.alias === request.alias);
      return host ? <LookDialog host={host} onClose={() => onClose()} /> : null;
    }
    case 'theme':
      return <ThemeDialog alias={request.alias} onClose={() => onClose()} />;
    case 'group':
      return <GroupDialog groupId={request.groupId} assign={request.assign} onClose={() => onClose()} />;
    case 'delete': {
      const group = groups.find((entry) => entry.id === request.groupId);
      if (!group) return null;
      return (
        <DeleteDialog
          group={group}
          count={counts.get(group.id) ?? 0}
          onClose={(deleted) => onClose(deleted ? group.id : undefined)}
        />
      );
    }
  }
}
