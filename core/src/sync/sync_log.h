// The activity log: the user-visible history of the sync engine, a ring of the newest 500
// entries kept in the engine state and mirrored to log.json in the user's sync folder.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_write.h"

namespace pel {

enum class SyncLogLevel : std::uint8_t { info, warn, error };

inline constexpr std::array<std::string_view, 3> kSyncLogLevelTexts = {"info", "warn", "error"};

struct SyncLogEntry {
  std::int64_t at = 0;  // ms since 1970
  SyncLogLevel level = SyncLogLevel::info;
  std::string message;
  bool operator==(const SyncLogEntry&) const = default;
};

inline constexpr std::size_t kSyncLogLimit = 500;

// Appends an entry stamped now, then drops the oldest entries beyond the limit.
void log_ring_push(std::vector<SyncLogEntry>& log, SyncLogLevel level, std::string message);

// The entries as the log file and the log command give them: [{at, level, message}].
ojson sync_log_entries_json(const std::vector<SyncLogEntry>& entries);
// The bytes of log.json: {"entries": [...]}, two-space indented, a final line feed.
std::string sync_log_text(const std::vector<SyncLogEntry>& entries);
// Creates the folder and replaces log.json atomically.
void write_sync_log(const std::filesystem::path& sync_dir,
                    const std::vector<SyncLogEntry>& entries);

struct LoadedSyncLog {
  // As stored, more than the limit included; empty when the file is missing or bad.
  std::vector<SyncLogEntry> entries;
  // The file exists but could not be read or did not read as a log: it must not be written
  // over before it is kept aside.
  bool damaged = false;
};
LoadedSyncLog load_sync_log(const std::filesystem::path& sync_dir);
// The entries of log.json; empty for a missing, unreadable or malformed file.
inline std::vector<SyncLogEntry> read_sync_log(const std::filesystem::path& sync_dir) {
  return load_sync_log(sync_dir).entries;
}

std::filesystem::path sync_log_path(const std::filesystem::path& sync_dir);

}  // namespace pel
