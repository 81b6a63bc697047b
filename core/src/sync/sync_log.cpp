#include "sync/sync_log.h"

#include <algorithm>

#include "fs/atomic_write.h"
#include "fs/ensure_dir.h"
#include "fs/json_store.h"
#include "util/app_error.h"
#include "util/json_read.h"
#include "util/json_write.h"
#include "util/time.h"

namespace pel {

namespace {

constexpr std::string_view kEntryFields[] = {"at", "level", "message"};
constexpr std::string_view kLogFields[] = {"entries"};

SyncLogEntry entry_from_json(const JsonValue& value) {
  auto fields = value.as_record("struct SyncLogEntry", kEntryFields);
  SyncLogEntry entry;
  entry.at = read_member<std::int64_t>(fields, "at");
  const auto level = fields.required("level").as_enum({"info", "warn", "error"});
  entry.level = static_cast<SyncLogLevel>(
      std::find(kSyncLogLevelTexts.begin(), kSyncLogLevelTexts.end(), level) -
      kSyncLogLevelTexts.begin());
  entry.message = read_member<std::string>(fields, "message");
  return entry;
}

std::vector<SyncLogEntry> log_from_json(const JsonValue& value) {
  auto fields = value.as_record("struct LogFile", kLogFields);
  std::vector<SyncLogEntry> entries;
  if (auto list = fields.member("entries")) {
    for (const auto& element : list->elements()) entries.push_back(entry_from_json(element));
  }
  return entries;
}

}  // namespace

std::filesystem::path sync_log_path(const std::filesystem::path& sync_dir) {
  return sync_dir / "log.json";
}

void log_ring_push(std::vector<SyncLogEntry>& log, SyncLogLevel level, std::string message) {
  log.push_back({now_ms(), level, std::move(message)});
  if (log.size() > kSyncLogLimit)
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(log.size() - kSyncLogLimit));
}

ojson sync_log_entries_json(const std::vector<SyncLogEntry>& entries) {
  ojson list = ojson::array();
  for (const auto& entry : entries) {
    ojson item;
    item["at"] = entry.at;
    item["level"] = kSyncLogLevelTexts[static_cast<std::size_t>(entry.level)];
    item["message"] = entry.message;
    list.push_back(std::move(item));
  }
  return list;
}

std::string sync_log_text(const std::vector<SyncLogEntry>& entries) {
  ojson out;
  out["entries"] = sync_log_entries_json(entries);
  return to_stored_document(out);
}

void write_sync_log(const std::filesystem::path& sync_dir,
                    const std::vector<SyncLogEntry>& entries) {
  const auto path = sync_log_path(sync_dir);
  ensure_dir(path.parent_path());
  atomic_write(path, sync_log_text(entries));
}

LoadedSyncLog load_sync_log(const std::filesystem::path& sync_dir) {
  LoadedSyncLog loaded;
  std::optional<std::string> text;
  try {
    text = read_file_if_exists(sync_log_path(sync_dir));
  } catch (const AppError&) {
    loaded.damaged = true;
    return loaded;
  }
  if (!text) return loaded;
  try {
    auto document = parse_json_document(*text);
    loaded.entries = log_from_json(document.root());
  } catch (const JsonError&) {
    loaded.damaged = true;
  }
  return loaded;
}

}  // namespace pel
