/*
 * Turns sync records into the JSON the interface reads and sends them to subscribed channels. The
 * sink takes the subscriber lock and offers an event to each channel in turn; every send
 * serialises the event anew, and a channel whose send fails is dropped. Statuses and progress
 * share one envelope, told apart by "type".
 */
#include "sync/sync_events.h"

#include "util/failure_log.h"
#include "util/json_read.h"

namespace pel {

namespace {

template <class T>
ojson optional_json(const std::optional<T>& value) {
  return value ? ojson(*value) : ojson(nullptr);
}

}  // namespace

// Absent values are written as null, so every key is there in each object. localIsKey is true for
// any held file: notConfig gives localIsKey true with localKeyReason "notConfig", though that
// reason does not name a private key.
ojson sync_item_view_json(const SyncItemView& item) {
  ojson out;
  out["id"] = item.id;
  out["kind"] = kind_interface_name(item.kind);
  out["name"] = item.name;
  out["status"] = item_status_text(item.status);
  out["policy"] = sync_policy_text(item.policy);
  out["updatedAt"] = optional_json(item.updated_at);
  out["deviceName"] = optional_json(item.device_name);
  out["localIsKey"] = item.local_held != HeldConfigFile::none;
  const auto held = held_config_file_text(item.local_held);
  out["localKeyReason"] = held.empty() ? ojson(nullptr) : ojson(held);
  const auto unwritable = unwritable_version_text(item.unwritable);
  out["unwritableReason"] = unwritable.empty() ? ojson(nullptr) : ojson(unwritable);
  out["keptCount"] = item.kept_count;
  ojson kept = ojson::array();
  for (const auto& line : item.kept_lines)
    kept.push_back({{"text", line.text}, {"reason", kept_line_reason_text(line.reason)}});
  out["keptLines"] = std::move(kept);
  return out;
}

std::string_view held_config_file_text(HeldConfigFile held) {
  switch (held) {
    case HeldConfigFile::privateKey:
      return "privateKey";
    case HeldConfigFile::tooLarge:
      return "tooLarge";
    case HeldConfigFile::unreadable:
      return "unreadable";
    case HeldConfigFile::notConfig:
      return "notConfig";
    case HeldConfigFile::none:
      break;
  }
  return "";
}

std::string_view unwritable_version_text(UnwritableVersion reason) {
  switch (reason) {
    case UnwritableVersion::tooLarge:
      return "tooLarge";
    case UnwritableVersion::notText:
      return "notText";
    case UnwritableVersion::refused:
      return "refused";
    case UnwritableVersion::none:
      break;
  }
  return "";
}

KnownHostsLineForm kept_line_view(const KnownHostsLineForm& line) {
  constexpr std::size_t kShownCharacters = 200;
  return {line.use, json_excerpt(line.text, kShownCharacters), line.reason};
}

ojson status_response(const SyncStatus& status) {
  ojson out;
  // The enum value is the index, so the table must keep the enum's order: offline is 5 and picks
  // the sixth text, "offline".
  out["status"] = kSyncStatusKindTexts[static_cast<std::size_t>(status.status)];
  out["lastSyncAt"] = optional_json(status.last_sync_at);
  if (status.last_error) {
    out["lastError"] = {{"kind", status.last_error->kind}, {"message", status.last_error->message}};
  } else {
    out["lastError"] = nullptr;
  }
  if (status.vault) {
    out["vault"] = {{"vaultId", status.vault->vault_id},
                    {"keyVersion", status.vault->key_version},
                    {"createdAt", status.vault->created_at}};
  } else {
    out["vault"] = nullptr;
  }
  out["autoSync"] = status.auto_sync;
  ojson items = ojson::array();
  for (const auto& item : status.items) items.push_back(sync_item_view_json(item));
  out["items"] = std::move(items);
  out["identityFingerprint"] = optional_json(status.identity_fingerprint);
  return out;
}

ojson sync_event_json(const SyncEvent& event) {
  ojson out;
  if (const auto* status = std::get_if<SyncStatus>(&event)) {
    out["type"] = "state";
    out["state"] = status_response(*status);
  } else {
    // std::get throws when the event holds another type, so a third kind of event needs its own
    // branch before this one.
    const auto& progress = std::get<SyncProgress>(event);
    out["type"] = "progress";
    out["stage"] = kSyncStageTexts[static_cast<std::size_t>(progress.stage)];
    out["done"] = progress.done;
    out["total"] = progress.total;
  }
  return out;
}

bool send_sync_event(const SyncEvent& event, const ChannelPtr& channel) {
  try {
    // Anything thrown while serialising or sending counts as a failed send, so one channel cannot
    // keep the others from the event.
    return channel->send(sync_event_json(event));
  } catch (...) {
    log_passed_failure("a sync event was not sent");
    return false;
  }
}

void broadcast_sync_event(std::vector<ChannelPtr>& channels, const SyncEvent& event) {
  // The sending happens inside the predicate, which erase_if calls once per channel; a failed send
  // returns true there and removes the channel, so it hears no later event.
  std::erase_if(channels,
                [&](const ChannelPtr& channel) { return !send_sync_event(event, channel); });
}

std::shared_ptr<SyncEventSink> sync_event_sink(std::shared_ptr<SyncSubscribers> subscribers) {
  return std::make_shared<SyncEventSink>([subscribers](const SyncEvent& event) {
    // Held for the whole broadcast, which may shrink the channel list. A send must not take this
    // lock again on the same thread, since std::mutex is not recursive.
    std::lock_guard lock(subscribers->lock);
    broadcast_sync_event(subscribers->channels, event);
  });
}

}  // namespace pel
