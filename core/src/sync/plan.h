// Change planning: for every synced item, from the document on this PC, the document in the
// vault, the base both last agreed on and the item's policy, the one thing to do about it (or
// why nothing is done), and the status the item list shows for it. Pure: no files, no requests.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sync/crypto/sealing.h"
#include "sync/local_items.h"
#include "sync/plan_action.h"
#include "sync/remote_items.h"
#include "sync/state_file.h"
#include "sync/write_hold.h"

namespace pel {

struct PlanEntry {
  // Lower-case hyphenated UUID text.
  std::string item_id;
  ItemKind kind = ItemKind::sshConfig;
  std::string name;
  // The effective policy: the stored one, else ask for a key pair found only here, else sync.
  SyncPolicy policy = SyncPolicy::sync;
  PlannedAction action;
  // Present when this PC has the item.
  std::optional<std::string> local_digest;
  // From the remote plaintext, when the remote item is live.
  std::optional<std::int64_t> remote_updated_at;
  std::optional<std::string> remote_device_name;
  // A version from another device held back (shown as a conflict): the lines that could make
  // ssh run or load something here, or why ssh would read its file as configuration.
  DocumentHold hold;
};

// One entry per item known here, in the vault or in the state file, in ascending id order;
// items whose remote copy is unusable or whose local files are unreadable get none.
std::vector<PlanEntry> plan_sync(const VaultKeys& keys, const LocalItems& local,
                                 const RemoteItems& remote, const StateFile& state);

// The text of an ssh_config document ("" when it has none).
std::string config_document_text(const SyncDocument& document);
// The same, where the document holds it (it stays valid while the document is unchanged).
std::string_view config_document_view(const SyncDocument& document);

// The status the item list shows for an entry: conflict for the ids the last run left in
// conflict, else what the action means; nothing for a record about to be forgotten.
std::optional<ItemStatus> shown_item_status(const PlanEntry& entry,
                                            const std::set<std::string>& conflict_ids);

}  // namespace pel
