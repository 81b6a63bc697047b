// What this PC holds of every synced item, as read from its files: the documents, and the items
// whose files could not be read (so that planning leaves them alone instead of taking them for
// deleted).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ssh/known_hosts/known_hosts_form.h"
#include "sync/config_commands.h"
#include "sync/config_reach.h"
#include "sync/digest.h"
#include "sync/item_kind.h"
#include "sync/sync_log.h"

namespace pel {

// (kind, item name), ordered by kind, then by the name's bytes.
using ItemKey = std::pair<ItemKind, std::string>;

struct LocalItems {
  // One line per item that could not be read, in reading order.
  std::vector<SyncLogLine> warnings;
  std::map<ItemKey, LocalItem> items;
  std::set<ItemKey> unreadable;
  // Where the Include lines of this PC's ssh config reach, read when first asked for and shared
  // by the collections of one command. Items put together by hand reach nothing.
  std::shared_ptr<ReachReading> reach = std::make_shared<ReachReading>(ConfigReach{});
  // The known_hosts entries ssh reads here that stay on this PC, each once.
  std::vector<KnownHostsLineForm> known_hosts_kept;
  // Files an Include could name as synced config files (those directly in ~/.ssh, and those
  // this PC's config includes), by name relative to ~/.ssh: the ones whose text holds
  // private-key material, and the ones that could not be read whole within the config size
  // limit, whose content is unknown. Both count as keys wherever ssh could be made to read them
  // as configuration.
  std::set<std::string> key_files;
  std::set<std::string> unread_files;
  // The command lines of each config file here, read once however many versions are weighed
  // against them.
  std::shared_ptr<ConfigCommandLinesCache> command_lines =
      std::make_shared<ConfigCommandLinesCache>();
};

}  // namespace pel
