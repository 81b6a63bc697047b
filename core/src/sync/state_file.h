// What this PC remembers about the personal vault between runs: the vault header, the base of
// every item that is in step (the version both sides last agreed on), the per-item policies,
// the automatic-sync switch and the time of the last good run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "sync/crypto/key_hierarchy.h"
#include "sync/sync_document.h"
#include "sync/sync_status.h"

namespace pel {

struct Record {
  // The kind's wire name as stored; a text no kind has is kept but never planned.
  std::string kind;
  std::string name;
  // The service revision the base corresponds to.
  std::int64_t revision = 0;
  // document_digest of the base.
  std::string base_hash;
  // The base document; never kept for SSH keys, whose key material stays out of the file.
  std::optional<SyncDocument> base;
};

struct StateFile {
  std::uint32_t version = 1;
  std::optional<VaultHeader> header;
  bool auto_sync = true;
  std::optional<std::int64_t> last_sync_at;
  // By item id text.
  std::map<std::string, Record> records;
  // By policy key ("{wire name}:{name}").
  std::map<std::string, SyncPolicy> policies;
};

// What the engine state shows of the stored header.
struct VaultView {
  std::string vault_id;
  // ms since 1970; 0 when the header has no creation time or one that does not parse.
  std::int64_t created_at = 0;
  std::uint32_t key_version = 0;
  bool operator==(const VaultView&) const = default;
};

// The part of the engine state that mirrors the file.
struct StateView {
  std::optional<std::int64_t> last_sync_at;
  std::optional<VaultView> vault;
  bool has_header = false;
  bool auto_sync = true;
  bool operator==(const StateView&) const = default;
};

// state.json of a sync folder. A missing file reads as the defaults (version 1); a file that
// cannot be read is io with the path; one that does not read as a state file is other
// "{path}: {reader's message}".
StateFile read_state_file(const std::filesystem::path& sync_dir);
// Sets the version to 1 and replaces state.json atomically, creating the folder first.
void write_state_file(StateFile& state, const std::filesystem::path& sync_dir);

// The file's bytes: two-space indented, keys in their documented order, a final line feed.
std::string state_file_text(const StateFile& state);
// Throws JsonError when the text is no state file.
StateFile state_file_from_text(std::string_view text);

// What a damaged state.json still tells, read member by member: the policies that read (when
// `policies` is an object) and the automatic-sync switch (when it is a boolean). Nothing when
// the text is not JSON at all.
struct SalvagedSettings {
  std::optional<std::map<std::string, SyncPolicy>> policies;
  std::optional<bool> auto_sync;
};
SalvagedSettings salvage_state_settings(std::string_view text);

// Puts a header into the file in memory. The same vault keeps the records; another vault, a
// first header or none drops the records and the last sync time. Policies and the switch stay.
void set_vault_header(StateFile& state, std::optional<VaultHeader> header);

StateView state_view(const StateFile& state);

}  // namespace pel
