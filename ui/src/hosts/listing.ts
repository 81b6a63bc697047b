// What the hosts page lists for its search text and open group. The page never sorts: groups keep
// their stored order and hosts the order of the host list.
import { filterHosts, hostMetaOf, type HostEntry } from './helpers';
import type { HostGroup, HostsMeta } from '../lib/types';

export interface PageListing<H extends HostEntry> {
  // The open group, or null when none is open or it no longer exists.
  openGroup: HostGroup | null;
  groups: HostGroup[];
  hosts: H[];
  searching: boolean;
}

export function pageListing<H extends HostEntry>(
  hosts: readonly H[],
  doc: HostsMeta | null,
  query: string,
  openGroupId: string | null,
): PageListing<H> {
  const groups = doc?.groups ?? [];
  const openGroup = (openGroupId !== null && groups.find((group) => group.id === openGroupId)) || null;
  const needle = query.trim().toLowerCase();
  const searching = needle !== '';
  const known = new Set(groups.map((group) => group.id));
  return {
    openGroup,
    searching,
    groups: openGroup ? [] : groups.filter((group) => !searching || group.name.toLowerCase().includes(needle)),
    hosts:
      openGroup || searching
        ? filterHosts(hosts, doc, needle, openGroup?.id ?? null)
        : hosts.filter((host) => {
            const group = hostMetaOf(doc, host.alias).group;
            return group === null || !known.has(group);
          }),
  };
}
