// What the vault holds of every synced item, once opened and checked: the item plaintexts with
// their documents and digests, the tombstones of deleted items, and the ids of items that opened
// but cannot be used on this PC.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sync/item_kind.h"
#include "sync/sync_document.h"
#include "sync/sync_log.h"

namespace pel {

// The content of one item before sealing.
struct Plaintext {
  std::uint32_t v = 1;
  // A kind's wire name (or an organisation item's own kind).
  std::string kind;
  std::string name;
  // When the writing device sealed it, in ms since 1970.
  std::int64_t updated_at = 0;
  std::string device_id;
  std::string device_name;
  SyncDocument data;
};

struct RemoteItem {
  // document_digest of the plaintext's data; empty for a tombstone.
  std::string digest;
  // Absent for a tombstone.
  std::optional<Plaintext> plaintext;
  std::int64_t revision = 0;
  // The plaintext's kind; absent for a tombstone.
  std::optional<ItemKind> kind;

  bool is_live() const { return plaintext.has_value() && kind.has_value(); }
};

struct RemoteItems {
  // One per unusable item, in item id order.
  std::vector<SyncLogLine> warnings;
  // By item id text (lower-case hyphenated UUID).
  std::map<std::string, RemoteItem> items;
  std::set<std::string> unusable;
  // Of the unusable ids, those that did not open, with the revision that did not.
  std::map<std::string, std::int64_t> unopened;
  // By item id: the lines a received known_hosts version held besides its entries, dropped
  // when it was read (take_known_hosts_entries), with the item's name.
  struct DroppedLines {
    std::string name;
    std::vector<std::string> lines;
  };
  std::map<std::string, DroppedLines> dropped_lines;
};

}  // namespace pel
