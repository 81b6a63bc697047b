/*
 * Loads and saves the profile store as one whole document. Loading goes from capped bytes through
 * a UTF-8 check and the JSON parser to records, then swaps legacy scheme names. Neither
 * wt_store_load nor wt_store_write calls wt_lock, so the caller holds the guard around them.
 */
#include "wt/model/store.h"

#include "fs/capped_read.h"
#include "fs/file_locks.h"
#include "fs/json_store.h"
#include "util/app_error.h"
#include "util/text_checks.h"

namespace pel::wt {

namespace {

Store read_store(const JsonValue& root) {
  root.expect_object();
  Store store;
  store.version = read_member_or<std::uint32_t>(root, "version", 0);
  store.profiles = read_member_or<std::vector<Profile>>(root, "profiles", {});
  store.schemes = read_member_or<std::vector<Scheme>>(root, "schemes", {});
  return store;
}

ojson store_to_json(const Store& store) {
  ojson document = ojson::object();
  document["version"] = store.version;
  ojson profiles = ojson::array();
  for (const auto& profile : store.profiles) profiles.push_back(profile.to_json());
  document["profiles"] = std::move(profiles);
  ojson schemes = ojson::array();
  for (const auto& scheme : store.schemes) schemes.push_back(scheme_write_json(scheme));
  document["schemes"] = std::move(schemes);
  return document;
}

}  // namespace

std::optional<std::string> wt_read_text(const std::filesystem::path& path) {
  auto read = read_file_capped(path, kWtFileLimit);
  if (read.status == CappedRead::Status::missing) return std::nullopt;
  if (read.status == CappedRead::Status::tooLarge) {
    throw AppError::other(path_text(path) + " is larger than " +
                          std::to_string(kWtFileLimit / (1024 * 1024)) + " MiB");
  }
  if (!is_valid_utf8(read.bytes)) {
    throw AppError::io_text(path, std::make_error_code(std::errc::illegal_byte_sequence),
                            "not valid UTF-8 text");
  }
  return std::move(read.bytes);
}

LoadedStore wt_store_load(const std::filesystem::path& path) {
  auto text = wt_read_text(path);
  if (!text) return {};
  LoadedStore loaded;
  try {
    auto document = parse_json_document(*text);
    auto repeated = std::make_shared<const std::set<std::string>>(std::move(document.repeated));
    loaded.store = read_store(JsonValue(document.value, "", std::move(repeated)));
  } catch (const JsonError& e) {
    // Finding the line and column needs the parsed text, so it has to stay intact up to here.
    throw_store_parse_error(path, json_error_located(*text, e));
  }
  for (auto& profile : loaded.store.profiles) {
    // Only the copy in memory has the new name; the file keeps the old one until a caller writes
    // the store, which is why changed is reported.
    if (rename_legacy_scheme(profile)) loaded.changed = true;
  }
  return loaded;
}

void wt_store_write(const std::filesystem::path& path, const Store& store) {
  write_store_document(path, store_to_json(store));
}

// The guard owns the mutex until it is destroyed or unlocked. A std::mutex is not recursive, so a
// thread already holding the guard must not call this again.
WtLockGuard wt_lock() {
  return WtLockGuard(file_locks::windows_terminal());
}

}  // namespace pel::wt
