// What this PC remembers about the personal vault between runs: the vault header, the base of
// every item that is in step (the version both sides last agreed on), the per-item policies,
// the automatic-sync switch and the time of the last good run.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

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

}  // namespace pel
