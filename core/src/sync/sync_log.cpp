/*
 * Turns causes and their values into activity log entries, keeps the entries in a bounded list and
 * moves them to and from log.json. A line starts in sync_log_line, which looks its cause up in a
 * static table and words the English sentence; log_ring_push then stamps it and trims the list.
 * Writing and reading mirror each other: members left out by sync_log_entries_json are optional in
 * entry_from_json. The causes and the levels are tied to their texts by position alone. The list
 * belongs to the caller and nothing here locks it.
 */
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

constexpr std::string_view kEntryFields[] = {"at", "level", "message", "cause", "values", "error"};
constexpr std::string_view kLogFields[] = {"entries"};

// In the order of the enumeration.
const std::vector<SyncLogCauseText>& cause_table() {
  // A row's position is its cause's number, because sync_log_cause_text indexes by the enumerator:
  // a row added without its enumerator at the same place shifts the rows after it onto wrong
  // causes. A row may list names its sentence does not use, as heldForDecision does with runs,
  // includes, unread and refuses; these still go into the entry's values.
  static const std::vector<SyncLogCauseText> table = {
      {"vaultDeletedElsewhere", "The sync vault was deleted on another device", {}},
      {"vaultRecreated", "The vault was re-created on another device: enter the password", {}},
      {"vaultHeaderChanged",
       "The vault header on the server changed and does not match this PC's key — sync stopped",
       {}},
      {"receivedFrom", "{name}: received from {device}", {"name", "device"}},
      {"received", "{name}: received from another device", {"name"}},
      {"merged", "{name}: changes merged", {"name"}},
      {"changedDuringSync", "{name}: the file changed during sync, retrying later", {"name"}},
      {"existsNotOverwritten",
       "{name}: {path} already exists and will not be overwritten",
       {"name", "path"}},
      {"writeFailed", "{name}: could not write: {error}", {"name"}},
      {"uploadFailed", "{name}: could not upload: {error}", {"name"}},
      {"fetchingAgain", "An item changed on another device: fetching changes again", {}},
      {"versionConflict", "{name}: version conflict", {"name"}},
      {"syncFinished", "Sync finished: {received} received, {sent} sent", {"received", "sent"}},
      {"serviceUnavailable", "Ternwick is unavailable — local files were not changed", {}},
      {"syncFailed", "Sync failed: {error}", {}},
      {"knownHostsLinesDropped",
       "{name}: the version from another device was taken without the lines that are no host key "
       "entries sync takes ({count}): {lines}",
       {"name", "count", "lines"}},
      {"heldForDecision",
       "{name}: the version from another device waits for your decision: {reasons}",
       {"name", "reasons", "runs", "includes", "unread", "refuses"}},
      {"unwritableTooLarge",
       "{name}: the version from another device cannot be written on this PC: it would be larger "
       "than 1 MiB here",
       {"name"}},
      {"unwritableNotText",
       "{name}: the version from another device cannot be written on this PC: it is not text",
       {"name"}},
      {"unwritableRefused",
       "{name}: the version from another device cannot be written on this PC: this PC refuses it",
       {"name"}},
      {"remoteItemUnusable", "item {id} is not usable on this PC", {"id"}},
      {"remoteItemTooLarge",
       "item {id} is too large to read on this PC: the service's answer for it passes the limit",
       {"id"}},
      {"localItemUnreadable", "{name}: {error}", {"name"}},
      {"stateUnreadable", "Could not read the sync state: {error}", {}},
      {"stateKeptAside", "The sync state could not be read; it was kept as {path}", {"path"}},
      {"stateSettingsLost", "The item settings of the old sync state could not be recovered", {}},
      {"logKeptAside", "The activity log could not be read; it was kept as {path}", {"path"}},
      {"conflictResolved", "{name}: conflict resolved", {"name"}},
      {"restored", "{name}: restored", {"name"}},
      {"syncingAgain", "{name}: syncing again", {"name"}},
      {"deletedEverywhere", "{name}: deleted on every device", {"name"}},
      {"noLongerSynced", "{name}: no longer synced", {"name"}},
      {"keyNotSaved", "The vault key was not saved in the system keychain: {error}", {}},
      {"vaultCreated", "Sync vault created", {}},
      {"vaultUnlocked", "Vault unlocked", {}},
      {"vaultLocked", "Vault locked", {}},
      {"passwordChanged", "Sync password changed", {}},
      {"vaultDeletedOnServer",
       "The sync vault was deleted on the server; local files were not changed",
       {}},
      {"deviceDisconnected", "Device disconnected from sync", {}},
      {"orgFailed", "Organization {org}: {error}", {"org"}},
      {"orgKeyFailedCheck", "Organization key {id} failed verification", {"id"}},
      {"orgKeyAdded", "{name}: added to the organization keys", {"name"}},
      {"orgKeyRemoved", "{name}: removed from the organization keys", {"name"}},
      {"orgKeyInstalled", "{name}: installed as {file}", {"name", "file"}},
      {"memberKeyChanged",
       "{member}: the member's key changed after it was checked — access not granted",
       {"member"}},
      {"memberKeysNotRemembered", "The approved member keys were not remembered: {error}", {}},
      {"orgKeyGranted", "Organization key granted to approved members: {count}", {"count"}},
      {"orgVaultCreated", "Organization vault created", {}},
      {"orgAccessRequested", "Access to the organization vault requested", {}},
      {"orgVaultRecreated",
       "The organization vault was re-created with a new key: the keys of the old vault are lost",
       {}},
      {"orgNewKeyAccepted",
       "{org}: the new organization vault key is accepted on this PC",
       {"org"}},
      {"orgKeyNotOpening", "The organization key does not open with this account's key", {}},
      {"trustedKeysUnreadable", "Could not read the trusted organization keys: {error}", {}},
      {"orgVaultKeyChanged",
       "Organization {org}: the server handed out a different vault key than the one this PC "
       "opened before — access stopped until you confirm",
       {"org"}},
      {"newOrgKeyNotRemembered",
       "The key of the new organization vault was not remembered: {error}",
       {}},
  };
  return table;
}

// The English sentence: each {name} of the pattern replaced by its value.
std::string english_sentence(std::string_view pattern,
                             const std::vector<std::pair<std::string, std::string>>& values,
                             std::string_view error) {
  // Walks the pattern once and does not scan inserted values again, so braces inside a name stay
  // as they are. For "{name}: conflict resolved" and the name web, open is 0 and close is 5, web
  // is appended and at becomes 6; the next turn finds no brace and appends the rest, giving "web:
  // conflict resolved".
  std::string text;
  for (std::size_t at = 0; at < pattern.size();) {
    const auto open = pattern.find('{', at);
    const auto close = open == std::string_view::npos ? open : pattern.find('}', open);
    if (close == std::string_view::npos) {
      text += pattern.substr(at);
      break;
    }
    text += pattern.substr(at, open - at);
    const auto name = pattern.substr(open + 1, close - open - 1);
    if (name == "error") {
      text += error;
    } else {
      const auto value = std::find_if(values.begin(), values.end(),
                                      [&](const auto& named) { return named.first == name; });
      // A place whose name has no value becomes nothing, so its braces do not show in the
      // sentence.
      if (value != values.end()) text += value->second;
    }
    at = close + 1;
  }
  return text;
}

std::vector<std::pair<std::string, std::string>> values_from_json(const JsonValue& value) {
  std::vector<std::pair<std::string, std::string>> values;
  value.expect_object();
  for (const auto& [name, text] : value.members()) values.emplace_back(name, text.as_string());
  return values;
}

SyncLogEntry entry_from_json(const JsonValue& value) {
  auto fields = value.as_record("struct SyncLogEntry", kEntryFields);
  SyncLogEntry entry;
  entry.at = read_member<std::int64_t>(fields, "at");
  const auto level = fields.required("level").as_enum({"info", "warn", "error"});
  // The level's number is the position of its text in kSyncLogLevelTexts, so "warn" gives 1. The
  // texts passed to as_enum have to match that array: one found only there would yield 3, which is
  // no level.
  entry.level = static_cast<SyncLogLevel>(
      std::find(kSyncLogLevelTexts.begin(), kSyncLogLevelTexts.end(), level) -
      kSyncLogLevelTexts.begin());
  entry.message = read_member<std::string>(fields, "message");
  // The last three members keep their defaults when absent, so an entry holding only at, level and
  // message still loads.
  if (auto cause = fields.member("cause")) entry.cause = cause->as_string();
  if (auto values = fields.member("values")) entry.values = values_from_json(*values);
  if (auto error = fields.member("error")) {
    error->expect_object();
    entry.error = error->raw();
  }
  return entry;
}

// An object without entries reads as an empty log, not as a damaged one. Nothing is caught here,
// so one bad entry fails the whole list.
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

// The reference points into the static table and stays valid until the program ends. The index is
// not checked, so the cause has to be a declared enumerator.
const SyncLogCauseText& sync_log_cause_text(SyncLogCause cause) {
  return cause_table()[static_cast<std::size_t>(cause)];
}

// Counts the table's rows instead of relying on a last enumerator, so the result is as complete as
// the table.
std::vector<SyncLogCause> sync_log_causes() {
  std::vector<SyncLogCause> causes;
  for (std::size_t i = 0; i < cause_table().size(); ++i)
    causes.push_back(static_cast<SyncLogCause>(i));
  return causes;
}

// Pairs values with the cause's names by position: receivedFrom with web and laptop gives name=web
// and device=laptop, and the sentence "web: received from laptop".
SyncLogLine sync_log_line(SyncLogCause cause, std::initializer_list<std::string> values,
                          const nlohmann::json& error) {
  const auto& text = sync_log_cause_text(cause);
  SyncLogLine line;
  line.cause = std::string(text.code);
  auto value = values.begin();
  for (const auto name : text.values) {
    // With fewer values than names the remaining names get an empty text; values beyond the names
    // are ignored.
    line.values.emplace_back(std::string(name), value != values.end() ? *value++ : "");
  }
  line.error = error;
  // A null error, or a record without a text message, leaves the {error} place empty, while the
  // record itself stays in the line. contains is asked first because the const operator[] must not
  // be used with a missing key.
  const auto message =
      error.is_object() && error.contains("message") && error["message"].is_string()
          ? error["message"].get<std::string>()
          : std::string();
  line.message = english_sentence(text.english, line.values, message);
  return line;
}

SyncLogLine sync_log_line(SyncLogCause cause, std::initializer_list<std::string> values,
                          const AppError& error) {
  return sync_log_line(cause, values, error.to_json());
}

void log_ring_push(std::vector<SyncLogEntry>& log, SyncLogLevel level, SyncLogLine line) {
  // Filled by position, so the order has to follow the declaration of SyncLogEntry. message and
  // cause are both strings, and swapping them would still compile.
  log.push_back({now_ms(), level, std::move(line.message), std::move(line.cause),
                 std::move(line.values), std::move(line.error)});
  // The newest entries are at the back, so the surplus is cut from the front. A full list loses
  // one entry per push (501 - 500), but a loaded list can be longer: 620 stored entries and a new
  // one make 621, and 121 go at once.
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
    if (!entry.cause.empty()) item["cause"] = entry.cause;
    if (!entry.values.empty()) {
      ojson values = ojson::object();
      // The pairs become members of one object, so names must differ within an entry: a repeated
      // name would keep only its last value.
      for (const auto& [name, value] : entry.values) values[name] = value;
      item["values"] = std::move(values);
    }
    if (!entry.error.is_null()) item["error"] = ojson(entry.error);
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
  // The folder has to exist before the file is written into it. A failure of either step is passed
  // on to the caller.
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
  // A missing file is an empty log and not damage, so there is nothing to keep aside.
  if (!text) return loaded;
  try {
    auto document = parse_json_document(*text);
    // Assigned only after the whole document has been read, so a damaged log yields no entries at
    // all instead of the first few.
    loaded.entries = log_from_json(document.root());
  } catch (const JsonError&) {
    loaded.damaged = true;
  }
  return loaded;
}

}  // namespace pel
