// What this PC holds of every synced item, as read from its files: the documents, and the items
// whose files could not be read (so that planning leaves them alone instead of taking them for
// deleted).
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sync/config_reach.h"
#include "sync/digest.h"
#include "sync/item_kind.h"

namespace pel {

// (kind, item name), ordered by kind, then by the name's bytes.
using ItemKey = std::pair<ItemKind, std::string>;

struct LocalItems {
  // One text per item that could not be read, in reading order.
  std::vector<std::string> warnings;
  std::map<ItemKey, LocalItem> items;
  std::set<ItemKey> unreadable;
  // Where the Include lines of this PC's ssh config reach.
  ConfigReach reach;
  // Files an Include could name as synced config files (those directly in ~/.ssh, and those
  // this PC's config includes), by name relative to ~/.ssh: the ones whose text holds
  // private-key material, and the ones that could not be read whole within the config size
  // limit, whose content is unknown. Both count as keys wherever ssh could be made to read them
  // as configuration.
  std::set<std::string> key_files;
  std::set<std::string> unread_files;
};

}  // namespace pel
