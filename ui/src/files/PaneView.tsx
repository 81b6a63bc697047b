// One pane on screen: header (source picker, volumes, history buttons, path bar, hidden files,
// refresh), the message bar, the virtualised list with its keys and context menu, the footer
// and the dialogs.
import {
  ArrowLeft,
  ArrowRight,
  ArrowUp,
  Eye,
  EyeOff,
  File,
  FileSymlink,
  Folder,
  FolderSymlink,
  HardDrive,
  Home,
  Loader2,
  RefreshCw,
  TriangleAlert,
  Usb,
  X,
} from 'lucide-react';
import { ContextMenu, DropdownMenu } from 'radix-ui';
import {
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type PointerEvent as ReactPointerEvent,
} from 'react';

import { useOpenThroughDrag } from '../components/menuDrag';
import { Overlay } from '../components/Overlay';
import { VirtualRows, type VirtualRowsHandle } from '../components/VirtualRows';
import { useT, type Translator } from '../i18n/lookup';
import { errorSentence, kindOf, sshErrorPhrase, type Phrase } from '../lib/errors';
import { ErrorDetails } from '../components/ErrorLine';
import { unsupportedProxy } from '../hosts/helpers';
import { platform } from '../lib/platform';
import { useStore } from '../lib/store';
import type { DirEntry } from '../lib/types';
import { loadHosts } from '../hosts/store';
import { useHostList } from '../hosts/store';
import { useSessions } from '../sessions/store';
import { usePanes } from './panes';
import { useTransfers } from './transfers';
import { dragStore, prepareRowDrag } from './drag';
import {
  currentVolume,
  formatModified,
  formatPermissions,
  formatSize,
  fullVolumeLabel,
  isFolder,
  shortVolumeLabel,
  sourceId,
  splitPath,
  usedPercent,
  type PaneSource,
  type SortKey,
} from './model';
import { PaneDialogView } from './PaneDialogs';
import { clipboardStore, paneAt, PaneController, type PaneState, type Problem } from './pane';
import { activatePane, openOnPane, otherPane, setPane, type PaneIndex } from './panes';

export const ROW_HEIGHT = 28;

// The failed connect of a source picker, shown above both panes.
export type ConnectFailure = Problem;

const MAC = platform === 'macos';

// The key table: a command name for a key press on the list, or null.
export function commandOfKey(
  event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>,
  mac = MAC,
): string | null {
  const ctrl = event.ctrlKey || event.metaKey;
  const { key, altKey: alt, shiftKey: shift } = event;
  if (mac && event.metaKey) {
    if (key === 'ArrowDown') return 'open';
    if (key === 'ArrowUp') return 'up';
    if (key === '[') return 'back';
    if (key === ']') return 'forward';
    if (key === 'Backspace') return alt ? 'deletePermanently' : 'trash';
    if (shift && key === '.') return 'toggleHidden';
  }
  if (alt && key === 'ArrowUp') return 'up';
  if (alt && key === 'ArrowLeft') return 'back';
  if (alt && key === 'ArrowRight') return 'forward';
  if (ctrl && shift && key.toLowerCase() === 'n') return 'newFolder';
  if (ctrl && !alt) {
    switch (key.toLowerCase()) {
      case 'a':
        return 'selectAll';
      case 'c':
        return 'copy';
      case 'x':
        return 'cut';
      case 'v':
        return 'paste';
      case 'r':
        return 'refresh';
      case 'l':
        return 'editPath';
      case 'h':
        return mac ? null : 'toggleHidden';
    }
    return null;
  }
  if (alt) return null;
  switch (key) {
    case 'Enter':
      return 'open';
    case 'Backspace':
      return mac ? null : 'up';
    case 'Delete':
      return shift ? 'deletePermanently' : 'trash';
    case 'F8':
      return 'trash';
    case 'F2':
      return 'rename';
    case 'F5':
      return 'copyToOther';
    case 'F6':
      return 'moveToOther';
    case 'F7':
      return 'newFolder';
    case 'Tab':
      return shift ? null : 'switchPane';
    case 'Escape':
      return 'clearSelection';
    case 'ArrowUp':
      return 'cursorUp';
    case 'ArrowDown':
      return 'cursorDown';
    case 'Home':
      return 'cursorHome';
    case 'End':
      return 'cursorEnd';
  }
  return null;
}

export function runCommand(pane: PaneController, command: string, extend = false): void {
  switch (command) {
    case 'open':
      return pane.open();
    case 'up':
      return pane.up();
    case 'back':
      return void pane.back();
    case 'forward':
      return void pane.forward();
    case 'rename':
      return pane.rename();
    case 'trash':
      return pane.trash();
    case 'deletePermanently':
      return pane.deletePermanently();
    case 'selectAll':
      return pane.selectAll();
    case 'copy':
      return pane.copy('copy');
    case 'cut':
      return pane.copy('cut');
    case 'paste':
      return void pane.paste();
    case 'copyToOther':
      return pane.toOther('copy');
    case 'moveToOther':
      return pane.toOther('move');
    case 'switchPane':
      return pane.switchPane();
    case 'newFolder':
      return pane.newFolder();
    case 'refresh':
      return pane.refresh();
    case 'toggleHidden':
      return pane.toggleHidden();
    case 'editPath':
      return pane.setEditingPath(true);
    case 'clearSelection':
      return pane.clearSelection();
    case 'cursorUp':
      return pane.moveCursor(-1, extend);
    case 'cursorDown':
      return pane.moveCursor(1, extend);
    case 'cursorHome':
      return pane.moveCursor('start', extend);
    case 'cursorEnd':
      return pane.moveCursor('end', extend);
  }
}

// A problem's detail: the core's message as it came (behind "Details" outside the English
// interface), or a hint of ours in the language in force.
function ProblemDetail({ detail, className }: { detail: string | Phrase; className: string }) {
  const t = useT();
  if (typeof detail === 'string') return <ErrorDetails detail={detail} className={className} />;
  return (
    <span className={className} data-selectable>
      {t(detail.key, detail.values)}
    </span>
  );
}

export function MessageBar({
  message,
  onClose,
  className,
}: {
  message: Problem;
  onClose: () => void;
  className?: string;
}) {
  const t = useT();
  return (
    <div className={className ? `files-message ${className}` : 'files-message'} role="alert">
      <div className="files-message-text" data-selectable>
        <span>{errorSentence(message, t)}</span>
        {message.detail && <ProblemDetail detail={message.detail} className="files-message-detail" />}
      </div>
      <button type="button" className="icon-button" aria-label={t('files.panel.closeMessage')} onClick={onClose}>
        <X size={14} aria-hidden="true" />
      </button>
    </div>
  );
}

function SourcePicker({
  index,
  source,
  onFailure,
}: {
  index: PaneIndex;
  source: PaneSource;
  onFailure: (failure: ConnectFailure | null) => void;
}) {
  const t = useT();
  const hosts = useHostList((state) => state.hosts);
  const sessions = useSessions((state) => state.sessions);
  const rows = useRef<VirtualRowsHandle | null>(null);
  const [open, setOpen] = useState(false);
  const drag = useOpenThroughDrag((next) => {
    setOpen(next);
    if (next) void loadHosts();
  });
  useEffect(() => {
    if (hosts === null) void loadHosts();
  }, [hosts]);
  const label = t('files.source.label', {
    source:
      source.kind === 'local' ? t('files.source.thisComputer') : t('files.source.server', { alias: source.alias }),
  });
  const choose = (alias: string) => {
    onFailure(null);
    openOnPane(index, alias).catch((rejection) => {
      if (kindOf(rejection) !== 'cancelled') onFailure(sshErrorPhrase(rejection));
    });
  };
  return (
    <DropdownMenu.Root open={open} onOpenChange={drag.onOpenChange}>
      <DropdownMenu.Trigger asChild>
        <button type="button" className="button ghost small files-source" aria-label={label} title={label}>
          {source.kind === 'local' ? t('files.source.thisPc') : source.alias}
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          className="menu select-menu"
          align="start"
          sideOffset={4}
          onKeyDownCapture={(event) => rows.current?.menuKeys(event)}
          onPointerDown={drag.onPointerDown}
        >
          <Overlay />
          <DropdownMenu.Item className="menu-item" onSelect={() => setPane(index, { kind: 'local' })}>
            {t('files.source.thisComputer')}
          </DropdownMenu.Item>
          <DropdownMenu.Separator className="menu-separator" />
          <DropdownMenu.Label className="menu-label">{t('files.source.servers')}</DropdownMenu.Label>
          {hosts === null ? (
            <div className="menu-note">{t('files.source.readingConfig')}</div>
          ) : hosts.hosts.length === 0 ? (
            <div className="menu-note">{t('files.source.noHosts')}</div>
          ) : (
            <VirtualRows
              count={hosts.hosts.length}
              rowHeight={30}
              scroller=".menu"
              disabled={(row) => unsupportedProxy(hosts.hosts[row]) !== null}
              handle={rows}
              render={(row) => {
                const host = hosts.hosts[row];
                const record = sessions.get(host.alias);
                return (
                  <DropdownMenu.Item
                    key={host.alias}
                    data-index={row}
                    className="menu-item files-host-item"
                    disabled={unsupportedProxy(host) !== null}
                    onSelect={() => choose(host.alias)}
                  >
                    <span>{host.alias}</span>
                    <span className="menu-sub">{host.hostname}</span>
                    {record?.state === 'connecting' && (
                      <Loader2 size={12} className="spinner" aria-label={t('files.source.connecting')} />
                    )}
                    {record?.state === 'connected' && (
                      <span className="files-connected-dot" aria-label={t('files.source.connected')} />
                    )}
                  </DropdownMenu.Item>
                );
              }}
            />
          )}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

function VolumesMenu({ pane, state }: { pane: PaneController; state: PaneState }) {
  const t = useT();
  const volume = currentVolume(state.volumes, pane.path);
  const Icon = volume?.removable ? Usb : HardDrive;
  const label = volume ? t('files.volumes.driveLabel', { name: fullVolumeLabel(volume) }) : t('files.volumes.drives');
  return (
    <DropdownMenu.Root onOpenChange={(open) => open && pane.refreshVolumes()}>
      <DropdownMenu.Trigger asChild>
        <button type="button" className="button ghost small" aria-label={label} title={label}>
          <Icon size={14} aria-hidden="true" />
          {/* The root's "/" is the path bar's first button already. */}
          {volume ? shortVolumeLabel(volume) !== '/' && shortVolumeLabel(volume) : t('files.volumes.drive')}
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu" align="start" sideOffset={4}>
          <Overlay />
          {state.home !== null && (
            <DropdownMenu.Item className="menu-item" onSelect={() => pane.goHome()}>
              <Home size={14} aria-hidden="true" /> {t('files.volumes.home')}
            </DropdownMenu.Item>
          )}
          <DropdownMenu.Label className="menu-label">{t('files.volumes.title')}</DropdownMenu.Label>
          {state.volumes.length === 0 && <div className="menu-note">{t('files.volumes.none')}</div>}
          {state.volumes.map((item) => {
            const used = usedPercent(item);
            return (
              <DropdownMenu.Item
                key={item.mountPoint}
                className="menu-item files-volume"
                onSelect={() => void pane.navigate(item.mountPoint)}
              >
                <span>
                  {fullVolumeLabel(item)} <span className="menu-sub">{item.fs}</span>
                </span>
                <span className="files-usage" data-warning={used >= 90 || undefined}>
                  <span style={{ width: `${used}%` }} />
                </span>
                <span className="menu-sub">
                  {t('files.panel.free', {
                    free: formatSize(item.availableBytes, t),
                    total: formatSize(item.totalBytes, t),
                  })}
                </span>
              </DropdownMenu.Item>
            );
          })}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

function PathBar({ pane, state }: { pane: PaneController; state: PaneState }) {
  const t = useT();
  const path = pane.path;
  const bar = useRef<HTMLDivElement>(null);
  const crumbList = useRef<HTMLSpanElement>(null);
  const field = useRef<HTMLInputElement>(null);
  // The current folder stays in sight: the bar scrolls from its end (it is laid out from the
  // right, its crumbs still read from the left), so a long path is cut at its start, where the
  // bar then fades out instead of showing half a name as if it were whole. The layout itself keeps
  // the end in sight whatever changes size: scrolled to its end by a script whenever an observer
  // saw the bar's width change, the bar lost its end when the window was drawn wider and back
  // between two frames, as the observer saw no change while the wider layout had moved the scroll.
  useLayoutEffect(() => {
    const element = bar.current;
    if (!element) return;
    // A new path shows its end, wherever the user had scrolled the last one.
    element.scrollLeft = 0;
    const markCut = () =>
      element.toggleAttribute('data-cut-start', element.scrollWidth - element.clientWidth + element.scrollLeft > 1);
    markCut();
    const observer = new ResizeObserver(markCut);
    observer.observe(element);
    if (crumbList.current) observer.observe(crumbList.current);
    element.addEventListener('scroll', markCut);
    return () => {
      observer.disconnect();
      element.removeEventListener('scroll', markCut);
    };
  }, [path, state.editingPath]);
  useEffect(() => {
    if (state.editingPath) field.current?.select();
  }, [state.editingPath]);
  if (state.editingPath) {
    return (
      <input
        ref={field}
        className="input files-path-input"
        aria-label={t('files.path.input')}
        defaultValue={path ?? ''}
        spellCheck={false}
        onBlur={() => pane.setEditingPath(false)}
        onKeyDown={(event) => {
          if (event.key === 'Escape') {
            event.preventDefault();
            pane.setEditingPath(false);
          } else if (event.key === 'Enter') {
            event.preventDefault();
            // Taken as typed: a folder name may begin or end with a blank.
            const text = event.currentTarget.value;
            if (text.trim() === '') return;
            pane.setEditingPath(false);
            void pane.navigate(text);
          }
        }}
      />
    );
  }
  const crumbs = path === null ? [] : splitPath(path);
  const separator = path !== null && /^[A-Za-z]:|^\\\\/.test(path) ? '\\' : '/';
  return (
    <div
      ref={bar}
      className="files-path"
      aria-label={t('files.path.label')}
      title={t('files.path.hint')}
      onClick={(event) => {
        if (event.target === event.currentTarget) pane.setEditingPath(true);
      }}
    >
      <span ref={crumbList} className="files-path-crumbs">
        {crumbs.map((crumb, index) => {
          const last = index === crumbs.length - 1;
          return (
            <span key={crumb.path} className="files-crumb">
              {index > 0 && (index > 1 || crumbs[0].label !== '/') && (
                <span className="files-crumb-sep">{separator}</span>
              )}
              <button
                type="button"
                className="files-crumb-button"
                title={crumb.label}
                aria-current={last ? 'location' : undefined}
                onClick={() => !last && void pane.navigate(crumb.path)}
              >
                {crumb.label}
              </button>
            </span>
          );
        })}
      </span>
    </div>
  );
}

function EntryIcon({ entry }: { entry: DirEntry }) {
  const folder = isFolder(entry);
  const link = entry.kind === 'symlink';
  const Icon = folder ? (link ? FolderSymlink : Folder) : link ? FileSymlink : File;
  return <Icon size={15} className={folder ? 'files-icon folder' : 'files-icon'} aria-hidden="true" />;
}

function useClipboardCut(source: PaneSource): ReadonlySet<string> {
  const clip = useStore(clipboardStore, (state) => state);
  return useMemo(
    () =>
      clip && clip.mode === 'cut' && sourceId(clip.source) === sourceId(source)
        ? new Set(clip.paths)
        : new Set<string>(),
    [clip, source],
  );
}

function List({ pane, state, showPermissions }: { pane: PaneController; state: PaneState; showPermissions: boolean }) {
  const t = useT();
  const scroller = useRef<HTMLDivElement>(null);
  const cut = useClipboardCut(pane.source);
  const drag = useStore(dragStore, (value) => value);
  const dragged = drag?.kind === 'rows' && drag.from === pane.index ? new Set(drag.paths) : null;
  const targetFolder = drag?.target?.pane === pane.index ? drag.target.folder : null;
  const clip = useStore(clipboardStore, (value) => value);
  const rows = state.visible;
  const drawn = useRef<VirtualRowsHandle | null>(null);
  const cursorIndex =
    state.selection.cursor === null ? -1 : rows.findIndex((entry) => entry.path === state.selection.cursor);
  useLayoutEffect(() => {
    if (cursorIndex >= 0) drawn.current?.reveal(cursorIndex);
  }, [cursorIndex]);
  useEffect(() => {
    pane.focusList = () => scroller.current?.focus();
  }, [pane]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const command = commandOfKey(event);
    if (command) {
      event.preventDefault();
      runCommand(pane, command, event.shiftKey);
      return;
    }
    if (event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey) {
      event.preventDefault();
      pane.typeToSelect(event.key);
    }
  };
  const onRowPointerDown = (event: ReactPointerEvent, entry: DirEntry) => {
    if (event.button !== 0) return;
    const selected = state.selection.selected.has(entry.path);
    if (event.shiftKey) pane.selectRange(entry.path);
    else if (event.ctrlKey || event.metaKey) pane.selectToggle(entry.path);
    else {
      if (!selected) pane.selectSingle(entry.path);
      const entries = selected ? pane.selectedEntries() : [entry];
      // An unreachable entry goes nowhere: its path names no item.
      if (entries.some((item) => item.unreachable)) return;
      prepareRowDrag(
        pane.index,
        entries.map((item) => item.path),
        event.clientX,
        event.clientY,
      );
    }
  };
  const onRowClick = (event: React.MouseEvent, entry: DirEntry) => {
    if (
      !event.shiftKey &&
      !event.ctrlKey &&
      !event.metaKey &&
      state.selection.selected.size > 1 &&
      dragStore.get() === null
    )
      pane.selectSingle(entry.path);
  };

  const selectedEntries = pane.selectedEntries();
  const one = selectedEntries.length === 1 ? selectedEntries[0] : null;
  const other = paneAt(otherPane(pane.index));
  const target = other?.name ?? '';
  const remote = pane.source.kind === 'sftp';

  let empty: string | null = null;
  if (rows.length === 0) {
    if (state.listing === null) empty = t('common.loading');
    else if (state.listing.entries.length > 0 && state.listing.entries.every((entry) => entry.hidden))
      empty = t('files.panel.onlyHidden');
    else empty = t('files.panel.empty');
  }

  return (
    // Not modal: an item that opens a dialog would otherwise leave the page without pointer
    // events when the menu closes under the dialog.
    <ContextMenu.Root modal={false}>
      <ContextMenu.Trigger asChild>
        <div
          ref={scroller}
          className="files-list"
          role="grid"
          aria-label={t('files.list.label')}
          aria-multiselectable="true"
          aria-rowcount={rows.length + 1}
          tabIndex={0}
          onKeyDown={onKeyDown}
          onPointerDown={(event) => {
            if (
              event.target === event.currentTarget ||
              (event.target as HTMLElement).classList.contains('virtual-blank')
            )
              pane.clearSelection();
          }}
          onContextMenu={(event) => {
            const row = (event.target as HTMLElement).closest<HTMLElement>('[data-path]');
            if (!row) pane.clearSelection();
            else if (!state.selection.selected.has(row.dataset.path!)) pane.selectSingle(row.dataset.path!);
          }}
          data-drop-pane={
            targetFolder === null &&
            drag?.target?.pane === pane.index &&
            !(drag.kind === 'rows' && drag.from === pane.index)
              ? ''
              : undefined
          }
        >
          <div className="files-row files-head" role="row" aria-rowindex={1}>
            {(['name', 'size', 'modified'] as SortKey[]).map((key) => (
              <div
                key={key}
                role="columnheader"
                className={`files-cell ${key}`}
                aria-sort={state.sort.key === key ? (state.sort.dir === 'asc' ? 'ascending' : 'descending') : undefined}
              >
                <button type="button" className="files-sort" onClick={() => pane.sortBy(key)}>
                  {t(`files.list.${key}`)}
                  {state.sort.key === key && (state.sort.dir === 'asc' ? ' ↑' : ' ↓')}
                </button>
              </div>
            ))}
            {showPermissions && (
              <div role="columnheader" className="files-cell permissions">
                {t('files.list.permissions')}
              </div>
            )}
          </div>
          {empty !== null ? (
            <p className="files-empty">{empty}</p>
          ) : (
            <VirtualRows
              count={rows.length}
              rowHeight={ROW_HEIGHT}
              scroller=".files-list"
              overscan={12}
              // The rows start under the sticky heading row, which also covers the top of the view.
              coveredTop={ROW_HEIGHT}
              handle={drawn}
              render={(index) => {
                const entry = rows[index];
                const selected = state.selection.selected.has(entry.path);
                const folder = isFolder(entry);
                return (
                  <div
                    key={entry.path}
                    data-index={index}
                    role="row"
                    aria-rowindex={index + 2}
                    aria-selected={selected}
                    className="files-row"
                    data-path={entry.path}
                    data-folder-path={folder && !entry.unreachable ? entry.path : undefined}
                    data-cursor={state.selection.cursor === entry.path || undefined}
                    data-dimmed={entry.hidden || cut.has(entry.path) || dragged?.has(entry.path) || undefined}
                    data-drop-target={targetFolder === entry.path || undefined}
                    onPointerDown={(event) => onRowPointerDown(event, entry)}
                    onClick={(event) => onRowClick(event, entry)}
                    onDoubleClick={() => pane.open(entry)}
                  >
                    <div
                      role="gridcell"
                      className="files-cell name"
                      title={entry.linkTarget ? `${entry.name} → ${entry.linkTarget}` : undefined}
                    >
                      <EntryIcon entry={entry} />
                      <span className="files-name">{entry.name}</span>
                      {entry.unreachable && (
                        <span
                          className="files-unreachable"
                          role="img"
                          aria-label={t('files.panel.unreachable')}
                          title={`${t('files.panel.unreachable')} ${t('files.panel.unreachableHint')}`}
                        >
                          <TriangleAlert size={13} aria-hidden="true" />
                        </span>
                      )}
                    </div>
                    <div role="gridcell" className="files-cell size">
                      {folder ? '' : formatSize(entry.size, t)}
                    </div>
                    <div role="gridcell" className="files-cell modified">
                      {formatModified(entry.modified)}
                    </div>
                    {showPermissions && (
                      <div role="gridcell" className="files-cell permissions mono">
                        {formatPermissions(entry.mode)}
                      </div>
                    )}
                  </div>
                );
              }}
            />
          )}
        </div>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="menu">
          <Overlay />
          {selectedEntries.length > 0 ? (
            <>
              {one && <MenuItem label={t('files.panel.open')} keys="Enter" run={() => pane.open()} />}
              {one && !remote && (
                <MenuItem label={t(`platform.reveal.${platform}`)} run={() => pane.reveal(one.path)} />
              )}
              <ContextMenu.Separator className="menu-separator" />
              <MenuItem label={t('files.panel.copyTo', { target })} keys="F5" run={() => pane.toOther('copy')} />
              <MenuItem label={t('files.panel.moveTo', { target })} keys="F6" run={() => pane.toOther('move')} />
              <MenuItem label={t('files.panel.copyClipboard')} keys="Ctrl+C" run={() => pane.copy('copy')} />
              <MenuItem label={t('files.panel.cut')} keys="Ctrl+X" run={() => pane.copy('cut')} />
              {one && <MenuItem label={t('files.panel.rename')} keys="F2" run={() => pane.rename()} />}
              {one && remote && <MenuItem label={t('files.panel.permissions')} run={() => pane.permissions()} />}
              <ContextMenu.Separator className="menu-separator" />
              {!remote && <MenuItem label={t('files.panel.trash')} keys="Del" run={() => pane.trash()} />}
              <MenuItem
                label={t('files.panel.deleteForever')}
                keys={remote ? 'Del' : undefined}
                run={() => pane.deletePermanently()}
                destructive
              />
            </>
          ) : (
            <>
              <MenuItem
                label={t('files.panel.paste')}
                keys="Ctrl+V"
                run={() => void pane.paste()}
                disabled={clip === null}
              />
              <MenuItem label={t('files.panel.newFolder')} keys="F7" run={() => pane.newFolder()} />
              <ContextMenu.Separator className="menu-separator" />
              <MenuItem label={t('files.panel.refresh')} keys="Ctrl+R" run={() => pane.refresh()} />
              <MenuItem
                label={t(state.showHidden ? 'files.panel.hideHidden' : 'files.panel.showHidden')}
                run={() => pane.toggleHidden()}
              />
            </>
          )}
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}

function MenuItem({
  label,
  keys,
  run,
  disabled,
  destructive,
}: {
  label: string;
  keys?: string;
  run: () => void;
  disabled?: boolean;
  destructive?: boolean;
}) {
  return (
    <ContextMenu.Item
      className={destructive ? 'menu-item destructive' : 'menu-item'}
      disabled={disabled}
      onSelect={run}
    >
      <span>{label}</span>
      {keys && <span className="menu-keys">{keys}</span>}
    </ContextMenu.Item>
  );
}

function footerText(t: Translator, state: PaneState): string {
  let text = t('files.items', { count: state.visible.length });
  const selected = state.visible.filter((entry) => state.selection.selected.has(entry.path));
  if (selected.length > 0) {
    const bytes = selected.reduce((sum, entry) => sum + (isFolder(entry) ? 0 : entry.size), 0);
    text +=
      bytes > 0
        ? t('files.panel.selectedBytes', { count: selected.length, size: formatSize(bytes, t) })
        : t('files.panel.selected', { count: selected.length });
  }
  return text;
}

export function PaneView({
  index,
  source,
  onConnectFailure,
}: {
  index: PaneIndex;
  source: PaneSource;
  onConnectFailure: (failure: ConnectFailure | null) => void;
}) {
  const t = useT();
  const key = sourceId(source);
  // A new source (a new session id included) starts a fresh pane.
  const [pane] = useState(() => new PaneController(index, source));
  const state = useStore(pane.store, (value) => value);
  const active = usePanes((state) => state.activePane === index);
  const version = useTransfers((state) => state.sourceVersions.get(key) ?? 0);
  useEffect(() => {
    void pane.start();
    return () => pane.dispose();
  }, [pane]);
  const firstVersion = useRef(version);
  useEffect(() => {
    if (version !== firstVersion.current) pane.sourceVersionsChanged();
  }, [version, pane]);

  const name = pane.name;
  const showPermissions =
    source.kind === 'sftp' || (platform !== 'windows' && state.visible.some((entry) => entry.mode !== null));
  const volume = currentVolume(state.volumes, pane.path);
  return (
    <section
      className="files-pane"
      data-pane={index}
      data-active={active || undefined}
      aria-label={t('files.panel.label', { source: name })}
      onFocusCapture={() => activatePane(index)}
      onPointerDownCapture={() => activatePane(index)}
    >
      <header className="files-pane-head">
        <SourcePicker index={index} source={source} onFailure={onConnectFailure} />
        {source.kind === 'local' && <VolumesMenu pane={pane} state={state} />}
        <button
          type="button"
          className="icon-button"
          aria-label={t('files.panel.back')}
          title={t('files.panel.back')}
          disabled={state.back.length === 0}
          onClick={() => void pane.back()}
        >
          <ArrowLeft size={15} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label={t('files.panel.forward')}
          title={t('files.panel.forward')}
          disabled={state.forward.length === 0}
          onClick={() => void pane.forward()}
        >
          <ArrowRight size={15} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label={t('files.panel.up')}
          title={`${t('files.panel.up')} (Backspace)`}
          disabled={!state.listing?.parent}
          onClick={() => pane.up()}
        >
          <ArrowUp size={15} aria-hidden="true" />
        </button>
        <PathBar pane={pane} state={state} />
        <button
          type="button"
          className="icon-button"
          aria-pressed={state.showHidden}
          aria-label={t(state.showHidden ? 'files.panel.hideHidden' : 'files.panel.showHidden')}
          title={`${t(state.showHidden ? 'files.panel.hideHidden' : 'files.panel.showHidden')} (${MAC ? 'Cmd+Shift+.' : 'Ctrl+H'})`}
          onClick={() => pane.toggleHidden()}
        >
          {state.showHidden ? <Eye size={15} aria-hidden="true" /> : <EyeOff size={15} aria-hidden="true" />}
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label={t('files.panel.refresh')}
          title={`${t('files.panel.refresh')} (Ctrl+R)`}
          onClick={() => pane.refresh()}
        >
          <RefreshCw size={15} aria-hidden="true" />
        </button>
      </header>
      {state.message && <MessageBar message={state.message} onClose={() => pane.dismissMessage()} />}
      {state.error ? (
        <div className="files-error" role="alert">
          <p className="error-line">{errorSentence(state.error, t)}</p>
          {state.error.detail && <ProblemDetail detail={state.error.detail} className="hint" />}
          <div className="dialog-actions">
            {pane.path !== null && (
              <button type="button" className="button secondary small" onClick={() => pane.retry()}>
                {t('common.retry')}
              </button>
            )}
            {state.home !== null && (
              <button type="button" className="button secondary small" onClick={() => pane.goHome()}>
                {t('files.panel.home')}
              </button>
            )}
          </div>
        </div>
      ) : (
        <List pane={pane} state={state} showPermissions={showPermissions} />
      )}
      <footer className="files-foot">
        <span>{footerText(t, state)}</span>
        <span>
          {state.busy !== null ? (
            <>
              <Loader2 size={12} className="spinner" aria-hidden="true" /> {state.busy}
            </>
          ) : volume ? (
            t('files.panel.free', {
              free: formatSize(volume.availableBytes, t),
              total: formatSize(volume.totalBytes, t),
            })
          ) : null}
        </span>
      </footer>
      {state.dialog && <PaneDialogView pane={pane} dialog={state.dialog} />}
    </section>
  );
}
