// The popover that opens a terminal on a chosen host: a search field over the host list, with
// "another terminal" on the active tab's host first.
import { Popover } from 'radix-ui';
import { useRef, useState, type KeyboardEvent, type ReactElement } from 'react';

import { Overlay } from '../components/Overlay';
import { VirtualRows, type VirtualRowsHandle } from '../components/VirtualRows';
import { useT, type Translator } from '../i18n/lookup';
import { describeSshError, showErrorNotice } from '../lib/errors';
import { filterHosts, hostAddress, hostMetaOf, unsupportedProxy, type HostEntry } from '../hosts/helpers';
import { useHostsMeta } from '../hosts/meta';
import type { HostsMeta, SshHosts } from '../lib/types';
import { loadHosts } from '../hosts/store';
import { openTerminal } from './tabs';
import { useHostList } from '../hosts/store';
import { useNavigation } from '../lib/navigation';
import { useTerminals } from './tabs';
import { HostTile } from '../hosts/HostTile';

export interface PickerItem {
  id: string;
  alias: string;
  title: string;
  subtitle: string;
  disabled: boolean;
  host: HostEntry | null;
}

export function pickerItems(
  hosts: SshHosts | null,
  doc: HostsMeta | null,
  query: string,
  againAlias: string | null,
  t: Translator,
): PickerItem[] {
  const items: PickerItem[] = [];
  if (againAlias !== null && query === '') {
    items.push({
      id: 'again',
      alias: againAlias,
      title: t('shell.hostPicker.again', { alias: againAlias }),
      subtitle: t('shell.hostPicker.againHint'),
      disabled: false,
      host: hosts?.hosts.find((host) => host.alias === againAlias) ?? null,
    });
  }
  for (const host of filterHosts(hosts?.hosts ?? [], doc, query)) {
    const proxy = unsupportedProxy(host);
    items.push({
      id: `host:${host.alias}`,
      alias: host.alias,
      title: host.alias,
      subtitle: proxy ? t('shell.hostPicker.unsupported', { what: proxy }) : hostAddress(host),
      disabled: proxy !== null,
      host,
    });
  }
  return items;
}

// The next enabled item from `from` in `step` direction, wrapping; -1 when none is enabled.
export function nextEnabled(items: readonly PickerItem[], from: number, step: 1 | -1): number {
  for (let moved = 1; moved <= items.length; moved++) {
    const index = (((from + step * moved) % items.length) + items.length) % items.length;
    if (!items[index].disabled) return index;
  }
  return -1;
}

const firstEnabled = (items: readonly PickerItem[]) => nextEnabled(items, -1, 1);

export function HostPicker({ children }: { children: ReactElement }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [highlight, setHighlight] = useState(0);
  const rows = useRef<VirtualRowsHandle | null>(null);
  const hosts = useHostList((state) => state.hosts);
  const doc = useHostsMeta((state) => state.doc);
  const inTerminal = useNavigation((state) => state.view === 'terminal');
  const activeAlias = useTerminals(
    (state) => state.terminals.find((tab) => tab.key === state.activeTerminal)?.alias ?? null,
  );
  const againAlias = inTerminal ? activeAlias : null;
  // Built only while the popover is open: the page around the button redraws at every key typed
  // in its search, and a closed picker listed every host each time.
  const items = open ? pickerItems(hosts, doc, query, againAlias, t) : [];
  const highlighted = items[highlight] && !items[highlight].disabled ? highlight : firstEnabled(items);

  const onOpenChange = (next: boolean) => {
    if (next) {
      setQuery('');
      setHighlight(0);
      void loadHosts();
    }
    setOpen(next);
  };

  const pick = (item: PickerItem | undefined) => {
    if (!item || item.disabled) return;
    setOpen(false);
    openTerminal(item.alias).catch((rejection: unknown) => showErrorNotice(rejection, describeSshError));
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const next = nextEnabled(items, highlighted, event.key === 'ArrowDown' ? 1 : -1);
      if (next === -1) return;
      setHighlight(next);
      rows.current?.reveal(next);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      pick(items[highlighted]);
    }
  };

  let placeholder: string | null = null;
  if (hosts === null) placeholder = t('shell.hostPicker.reading');
  else if (hosts.hosts.length === 0) placeholder = t('shell.hostPicker.noHosts');
  else if (items.length === 0) placeholder = t('common.nothingFound');

  return (
    <Popover.Root open={open} onOpenChange={onOpenChange}>
      <Popover.Trigger asChild>{children}</Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="menu host-picker" align="start" sideOffset={6}>
          <Overlay />
          <input
            className="input"
            autoFocus
            aria-label={t('shell.hostPicker.inputLabel')}
            placeholder={t('shell.hostPicker.placeholder')}
            value={query}
            aria-controls="host-picker-list"
            aria-activedescendant={highlighted >= 0 ? `host-picker-${highlighted}` : undefined}
            onChange={(event) => {
              setQuery(event.target.value);
              setHighlight(0);
              rows.current?.reveal(0);
            }}
            onKeyDown={onKeyDown}
          />
          {placeholder !== null ? (
            <p className="hint host-picker-empty">{placeholder}</p>
          ) : (
            <div
              id="host-picker-list"
              role="listbox"
              aria-label={t('shell.hostPicker.list')}
              className="host-picker-list"
            >
              <VirtualRows
                count={items.length}
                rowHeight={40}
                scroller=".host-picker-list"
                pinned={[highlighted]}
                handle={rows}
                render={(index) => {
                  const item = items[index];
                  return (
                    <div
                      key={item.id}
                      data-index={index}
                      id={`host-picker-${index}`}
                      role="option"
                      className="host-picker-item"
                      aria-selected={index === highlighted}
                      aria-disabled={item.disabled || undefined}
                      title={item.disabled ? item.subtitle : undefined}
                      onMouseMove={() => !item.disabled && setHighlight(index)}
                      onClick={() => pick(item)}
                    >
                      {item.host ? (
                        <HostTile host={item.host} meta={hostMetaOf(doc, item.alias)} size="sm" />
                      ) : (
                        <span className="host-tile sm neutral" aria-hidden="true" />
                      )}
                      <span className="host-picker-text">
                        <span className="host-picker-title">{item.title}</span>
                        <span className="host-picker-subtitle">{item.subtitle}</span>
                      </span>
                    </div>
                  );
                }}
              />
            </div>
          )}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
