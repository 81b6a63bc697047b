// The activity log: the user-visible history of the sync engine, a ring of the newest 500
// entries kept in the engine state and mirrored to log.json in the user's sync folder. An entry
// keeps its cause and values, which the page words in its own language whenever it shows them;
// the English sentence beside them is for readers that know no causes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json_write.h"

namespace pel {

enum class SyncLogLevel : std::uint8_t { info, warn, error };

inline constexpr std::array<std::string_view, 3> kSyncLogLevelTexts = {"info", "warn", "error"};

// What an entry says, as a code the page words. Each has its English sentence and the names of
// its values in the table of sync_log.cpp; a new one needs its texts in both of the page's
// dictionaries.
enum class SyncLogCause : std::uint8_t {
  vaultDeletedElsewhere,
  vaultRecreated,
  vaultHeaderChanged,
  receivedFrom,
  received,
  merged,
  changedDuringSync,
  existsNotOverwritten,
  writeFailed,
  uploadFailed,
  fetchingAgain,
  versionConflict,
  syncFinished,
  serviceUnavailable,
  syncFailed,
  knownHostsLinesDropped,
  heldForDecision,
  unwritableTooLarge,
  unwritableNotText,
  unwritableRefused,
  remoteItemUnusable,
  remoteItemTooLarge,
  localItemUnreadable,
  stateUnreadable,
  stateKeptAside,
  stateSettingsLost,
  logKeptAside,
  conflictResolved,
  restored,
  syncingAgain,
  deletedEverywhere,
  noLongerSynced,
  keyNotSaved,
  vaultCreated,
  vaultUnlocked,
  vaultLocked,
  passwordChanged,
  vaultDeletedOnServer,
  deviceDisconnected,
  orgFailed,
  orgKeyFailedCheck,
  orgKeyAdded,
  orgKeyRemoved,
  orgKeyInstalled,
  memberKeyChanged,
  memberKeysNotRemembered,
  orgKeyGranted,
  orgVaultCreated,
  orgAccessRequested,
  orgVaultRecreated,
  orgNewKeyAccepted,
  orgKeyNotOpening,
  trustedKeysUnreadable,
  orgVaultKeyChanged,
  newOrgKeyNotRemembered,
};

// A cause's code, the English sentence with its {value} places, and the names of its values in
// the order callers give them ("error" is the failure's own message, never a value).
struct SyncLogCauseText {
  std::string_view code;
  std::string_view english;
  std::vector<std::string_view> values;
};
const SyncLogCauseText& sync_log_cause_text(SyncLogCause cause);
// Every cause, in declaration order.
std::vector<SyncLogCause> sync_log_causes();

// One entry's words before it is stamped: its cause, its named values, the failure it reports
// (its error record; null for none) and the English sentence made of them.
struct SyncLogLine {
  std::string cause;
  std::vector<std::pair<std::string, std::string>> values;
  nlohmann::json error;
  std::string message;
  bool operator==(const SyncLogLine&) const = default;
};

// The line of `cause` with `values` in the order of its names; `error` fills its {error} place
// and rides along as a record.
SyncLogLine sync_log_line(SyncLogCause cause, std::initializer_list<std::string> values = {},
                          const nlohmann::json& error = nullptr);
class AppError;
SyncLogLine sync_log_line(SyncLogCause cause, std::initializer_list<std::string> values,
                          const AppError& error);

struct SyncLogEntry {
  std::int64_t at = 0;  // ms since 1970
  SyncLogLevel level = SyncLogLevel::info;
  // The English sentence; an entry written before entries had causes holds only this, in the
  // language it was written in.
  std::string message;
  std::string cause;  // empty for such an old entry
  std::vector<std::pair<std::string, std::string>> values;
  nlohmann::json error;  // null for none
  bool operator==(const SyncLogEntry&) const = default;
};

inline constexpr std::size_t kSyncLogLimit = 500;

// Appends an entry stamped now, then drops the oldest entries beyond the limit.
void log_ring_push(std::vector<SyncLogEntry>& log, SyncLogLevel level, SyncLogLine line);

// The entries as the log file and the log command give them: [{at, level, message, cause,
// values, error}], the last three only when the entry has them.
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
