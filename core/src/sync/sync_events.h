// What the interface sees of sync: the status record most sync commands answer, its item
// lines, and the events pushed to every subscribed channel, with the sink that fans them out.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/channel.h"
#include "ssh/known_hosts/known_hosts_form.h"
#include "sync/item_kind.h"
#include "sync/state_file.h"
#include "sync/sync_status.h"
#include "util/json_write.h"

namespace pel {

enum class SyncStatusKind : std::uint8_t {
  signedOut,
  noVault,
  locked,
  idle,
  syncing,
  offline,
  error
};

inline constexpr std::array<std::string_view, 7> kSyncStatusKindTexts = {
    "signedOut", "noVault", "locked", "idle", "syncing", "offline", "error"};

// A run's error as the interface is told it: its kind code and English message.
struct ErrorInfo {
  std::string kind;
  std::string message;
  bool operator==(const ErrorInfo&) const = default;
};

// What stands in the place of a config item's file here that no action on the item may replace
// or remove: a private key, a file that cannot be read whole within the config limit, which
// counts as one, or a file ssh does not read as configuration.
enum class HeldConfigFile : std::uint8_t { none, privateKey, tooLarge, unreadable, notConfig };
// "privateKey", "tooLarge", "unreadable", "notConfig"; "" for none.
std::string_view held_config_file_text(HeldConfigFile held);

// Why the vault's version of an item cannot be written on this PC, as the writer refused it:
// larger than the file may be as it would be written here, not text, or refused by this PC's
// checks of the item's kind. Such an item waits as a conflict instead of failing the run.
enum class UnwritableVersion : std::uint8_t { none, tooLarge, notText, refused };
// "tooLarge", "notText", "refused"; "" for none.
std::string_view unwritable_version_text(UnwritableVersion reason);

struct SyncItemView {
  std::string id;
  ItemKind kind{};
  std::string name;
  ItemStatus status{};
  SyncPolicy policy{};
  std::optional<std::int64_t> updated_at;
  std::optional<std::string> device_name;
  // A config item whose file here is a private key, may be one, or is not configuration: its
  // version is neither written nor removed.
  HeldConfigFile local_held = HeldConfigFile::none;
  // known_hosts: how many entries ssh reads here stay on this PC, and the first
  // kShownKeptLines of them (kept_line_view).
  std::uint64_t kept_count = 0;
  std::vector<KnownHostsLineForm> kept_lines;
  // The vault's version that the last run could not write here, and why.
  UnwritableVersion unwritable = UnwritableVersion::none;
  bool operator==(const SyncItemView&) const = default;
};

// The kept lines an item line shows; the rest are counted only.
inline constexpr std::size_t kShownKeptLines = 20;
// A kept line as the item line shows it: its first 200 characters.
KnownHostsLineForm kept_line_view(const KnownHostsLineForm& line);

struct SyncStatus {
  SyncStatusKind status = SyncStatusKind::signedOut;
  std::optional<std::int64_t> last_sync_at;
  std::optional<ErrorInfo> last_error;
  std::optional<VaultView> vault;
  bool auto_sync = false;
  std::vector<SyncItemView> items;
  std::optional<std::string> identity_fingerprint;
  bool operator==(const SyncStatus&) const = default;
};

enum class SyncStage : std::uint8_t { pull, apply, push };
inline constexpr std::array<std::string_view, 3> kSyncStageTexts = {"pull", "apply", "push"};

struct SyncProgress {
  SyncStage stage{};
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const SyncProgress&) const = default;
};

using SyncEvent = std::variant<SyncStatus, SyncProgress>;

// The status as a command answers it (compact on the wire; keys in their documented order).
ojson status_response(const SyncStatus& status);
ojson sync_item_view_json(const SyncItemView& item);
ojson sync_event_json(const SyncEvent& event);

// The channels registered to hear sync events, oldest first, behind their own lock.
struct SyncSubscribers {
  std::mutex lock;
  std::vector<ChannelPtr> channels;
};

// Serialises the event and sends it on one channel; whether the send succeeded.
bool send_sync_event(const SyncEvent& event, const ChannelPtr& channel);
// Sends to every channel in order and keeps only those whose send succeeded.
void broadcast_sync_event(std::vector<ChannelPtr>& channels, const SyncEvent& event);

using SyncEventSink = std::function<void(const SyncEvent&)>;
// The engine's sink: broadcasts each event under the subscriber lock, so that events sent at
// once reach every channel in one order.
std::shared_ptr<SyncEventSink> sync_event_sink(std::shared_ptr<SyncSubscribers> subscribers);

}  // namespace pel
