// The listed view of the two known-hosts files (entries with stable ids) and the removal of
// one entry from the app's own file. ~/.ssh/known_hosts is only ever read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_write.h"

namespace pel {

struct KnownHostEntry {
  // "{source}:{line}:{digest of the line}"
  std::string id;
  // "app" or "user"
  std::string source;
  std::string hosts;
  std::string key_type;
  std::string fingerprint;
  std::optional<std::string> marker;
  std::uint64_t line = 0;

  // Keys id, source, hosts, keyType, fingerprint, marker, line.
  ojson to_json() const;
};

// The entries of one file's bytes, in line order.
std::vector<KnownHostEntry> known_hosts_entries(std::string_view bytes, std::string_view source);

// The app file's entries, then the user file's. Either read failure fails the whole listing.
std::vector<KnownHostEntry> read_known_hosts_entries(const std::filesystem::path& app_file,
                                                     const std::filesystem::path& user_file);

// Removes the line an entry id names from the app's file, under the known-hosts lock: the line
// of that number when its digest still matches, else the first line with that digest; only a
// line that holds an entry counts. Every other byte stays. Throws invalidName "known_hosts entry
// id" (also for a digest that is not 16 lower-case hexadecimal digits), other for a "user" id,
// conflict when no entry line has the digest, and the read and write errors.
void remove_known_hosts_entry(const std::filesystem::path& app_file, std::string_view id);

ojson known_hosts_json(const std::vector<KnownHostEntry>& entries);

}  // namespace pel
