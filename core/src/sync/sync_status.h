// What the interface is told about each synced item: its status in the item list and its
// policy, as one-byte values with their wire texts.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace pel {

enum class ItemStatus : std::uint8_t {
  synced,
  localChanges,
  remoteChanges,
  conflict,
  ask,
  thisPcOnly,
  missingLocal,
  deletedElsewhere,
};

// What the user chose for one item: keep it in step, keep it on this PC only, or ask first.
enum class SyncPolicy : std::uint8_t { sync, thisPcOnly, ask };

inline constexpr std::array<std::string_view, 8> kItemStatusTexts = {
    "synced", "localChanges", "remoteChanges", "conflict",
    "ask",    "thisPcOnly",   "missingLocal",  "deletedElsewhere"};
inline constexpr std::array<std::string_view, 3> kSyncPolicyTexts = {"sync", "thisPcOnly", "ask"};

constexpr std::string_view item_status_text(ItemStatus status) {
  return kItemStatusTexts[static_cast<std::size_t>(status)];
}
constexpr std::string_view sync_policy_text(SyncPolicy policy) {
  return kSyncPolicyTexts[static_cast<std::size_t>(policy)];
}

}  // namespace pel
