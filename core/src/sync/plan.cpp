#include "sync/plan.h"

#include <algorithm>
#include <map>

#include "sync/merge/merge_documents.h"
#include "util/ids.h"

namespace pel {

namespace {

// What is known of one item; any of the three may be missing.
struct ItemSides {
  ItemKind kind;
  const std::string& name;
  const LocalItem* local;
  const RemoteItem* remote;
  const Record* record;
  // A key pair whose effective policy is ask: it is not uploaded without the user's consent.
  bool held;
};

template <class Map, class Key>
const typename Map::mapped_type* find_in(const Map& map, const Key& key) {
  auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

SyncPolicy effective_policy(const SyncPolicy* stored, ItemKind kind, const RemoteItem* remote,
                            const Record* record) {
  if (stored) return *stored;
  // A key pair that exists only here waits for the user's word before it leaves this PC.
  bool only_here = !record && !(remote && remote->is_live());
  return kind == ItemKind::sshKey && only_here ? SyncPolicy::ask : SyncPolicy::sync;
}

// The remote version while the local document is unchanged since the base.
PlannedAction take_remote(const ItemSides& item) {
  const auto& remote_document = item.remote->plaintext->data;
  // A key pair changed elsewhere never replaces an unchanged one here without the user.
  if (item.kind == ItemKind::sshKey) return PlannedAction::nothing(ItemStatus::conflict);
  if (app_settings_equivalent(item.kind, item.local->document, remote_document)) {
    return PlannedAction::carrying(PlanAction::recordBase, item.remote->revision,
                                   item.local->document);
  }
  return PlannedAction::carrying(PlanAction::applyRemote, item.remote->revision, remote_document);
}

PlannedAction push_or_hold(const ItemSides& item, std::int64_t revision) {
  if (item.held) return PlannedAction::nothing(ItemStatus::ask);
  return PlannedAction::carrying(PlanAction::pushLocal, revision, item.local->document);
}

PlannedAction decide_without_remote(const ItemSides& item) {
  if (!item.local) return PlannedAction::nothing(ItemStatus::synced);
  return push_or_hold(item, 0);
}

PlannedAction decide_over_tombstone(const ItemSides& item) {
  if (!item.local) {
    return item.record ? PlannedAction::forget_record()
                       : PlannedAction::nothing(ItemStatus::synced);
  }
  if (item.record && item.local->digest == item.record->base_hash) {
    return PlannedAction::nothing(ItemStatus::deletedElsewhere);
  }
  // Changed here after another device deleted it (or never recorded): it comes back, unless it
  // is a held key pair, which must not be uploaded without consent.
  return push_or_hold(item, item.remote->revision);
}

// Whether the record already holds what both sides agree on, to the byte: recording it again
// would change nothing, and would cost a copy of every document in step.
bool records_agreement(const ItemSides& item, const RemoteItem& remote) {
  if (!item.record) return false;
  const auto& record = *item.record;
  if (record.revision != remote.revision || record.base_hash != item.local->digest) return false;
  // A key pair's record keeps no document.
  if (item.kind == ItemKind::sshKey) return !record.base;
  return record.base && json_values_equal(*record.base, item.local->document);
}

PlannedAction decide_with_live_remote(const ItemSides& item) {
  const auto& remote = *item.remote;
  const auto& remote_document = remote.plaintext->data;
  if (!item.local) {
    if (item.record) return PlannedAction::nothing(ItemStatus::missingLocal);
    return PlannedAction::carrying(PlanAction::applyRemote, remote.revision, remote_document);
  }
  const auto& local = *item.local;
  if (local.digest == remote.digest) {
    if (records_agreement(item, remote)) return PlannedAction::nothing(ItemStatus::synced);
    return PlannedAction::carrying(PlanAction::recordBase, remote.revision, local.document);
  }
  if (!item.record) return merge_documents(item.kind, nullptr, local, remote, remote_document);
  const auto& record = *item.record;
  if (local.digest == record.base_hash) return take_remote(item);
  bool remote_unchanged = remote.revision <= record.revision && remote.digest == record.base_hash;
  if (remote_unchanged) return push_or_hold(item, record.revision);
  const SyncDocument* base = record.base ? &*record.base : nullptr;
  return merge_documents(item.kind, base, local, remote, remote_document);
}

PlannedAction decide(const ItemSides& item) {
  if (!item.remote) return decide_without_remote(item);
  if (!item.remote->is_live()) return decide_over_tombstone(item);
  return decide_with_live_remote(item);
}

// What keeps writing `action` here from happening on its own; nothing for actions that write
// nothing. The context, which holds the vault's config texts, is made for the first write only.
DocumentHold hold_written(const ItemSides& item, const PlannedAction& action,
                          const HoldLocal& local, std::optional<HoldContext>& context,
                          const RemoteItems& remote, const StateFile& state) {
  if (action.action != PlanAction::applyRemote && action.action != PlanAction::applyMerged)
    return {};
  if (!context) context = hold_context(remote, state);
  return document_hold(item.kind, item.name, action.document, local, *context);
}

}  // namespace

std::vector<PlanEntry> plan_sync(const VaultKeys& keys, const LocalItems& local,
                                 const RemoteItems& remote, const StateFile& state) {
  // Every item known anywhere, by id; an id seen first keeps the kind and name it came with.
  std::map<std::string, ItemKey> items;
  for (const auto& [key, item] : local.items) {
    items.try_emplace(uuid_text(item_id_for(keys, kind_wire_name(key.first), key.second)), key);
  }
  for (const auto& [id, item] : remote.items) {
    if (item.is_live()) items.try_emplace(id, ItemKey{*item.kind, item.plaintext->name});
  }
  for (const auto& [id, record] : state.records) {
    if (auto kind = kind_from_wire_name(record.kind))
      items.try_emplace(id, ItemKey{*kind, record.name});
  }

  std::optional<HoldContext> context;
  const HoldLocal hold_local{local, *local.reach};
  std::vector<PlanEntry> plan;
  plan.reserve(items.size());
  for (const auto& [id, key] : items) {
    // Left alone while its remote copy cannot be used or its local files cannot be read: either
    // would otherwise look like a deletion.
    if (remote.unusable.contains(id) || local.unreadable.contains(key)) continue;
    const auto& [kind, name] = key;
    const auto* local_item = find_in(local.items, key);
    const auto* remote_item = find_in(remote.items, id);
    const auto* record = find_in(state.records, id);
    const auto* stored = find_in(state.policies, policy_key(kind, name));

    PlanEntry entry;
    entry.item_id = id;
    entry.kind = kind;
    entry.name = name;
    if (stored && *stored == SyncPolicy::thisPcOnly) {
      entry.policy = SyncPolicy::thisPcOnly;
      entry.action = PlannedAction::nothing(ItemStatus::thisPcOnly);
    } else {
      entry.policy = effective_policy(stored, kind, remote_item, record);
      bool held = kind == ItemKind::sshKey && entry.policy == SyncPolicy::ask;
      const ItemSides sides{kind, name, local_item, remote_item, record, held};
      entry.action = decide(sides);
      // Such a version waits for the user's decision on the conflict, whatever else changed.
      entry.hold = hold_written(sides, entry.action, hold_local, context, remote, state);
      if (!entry.hold.empty()) entry.action = PlannedAction::nothing(ItemStatus::conflict);
    }
    if (local_item) entry.local_digest = local_item->digest;
    if (remote_item && remote_item->is_live()) {
      entry.remote_updated_at = remote_item->plaintext->updated_at;
      entry.remote_device_name = remote_item->plaintext->device_name;
    }
    plan.push_back(std::move(entry));
  }
  return plan;
}

std::string config_document_text(const SyncDocument& document) {
  return std::string(config_document_view(document));
}

std::string_view config_document_view(const SyncDocument& document) {
  if (!document.is_object()) return {};
  const auto text = document.find("text");
  if (text == document.end() || !text->is_string()) return {};
  return text->get_ref<const std::string&>();
}

std::optional<ItemStatus> shown_item_status(const PlanEntry& entry,
                                            const std::set<std::string>& conflict_ids) {
  if (conflict_ids.contains(entry.item_id)) return ItemStatus::conflict;
  switch (entry.action.action) {
    case PlanAction::none:
      return entry.action.status;
    case PlanAction::recordBase:
      return ItemStatus::synced;
    case PlanAction::applyRemote:
      return ItemStatus::remoteChanges;
    case PlanAction::pushLocal:
    case PlanAction::applyMerged:
      return ItemStatus::localChanges;
    case PlanAction::forgetRecord:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace pel
