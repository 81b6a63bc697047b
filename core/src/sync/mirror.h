// The remote mirror (remote.json): the change cursor the next pull continues from, and for
// every item id the newest sealed item seen on the service. Documents are never stored in
// plain form here; every run opens them afresh.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "sync/api/items_api.h"
#include "util/secret_bytes.h"

namespace pel {

struct RemoteBlob {
  std::int64_t revision = 0;
  std::int64_t seq = 0;
  bool deleted = false;
  std::uint32_t key_version = 0;
  Bytes ciphertext;  // empty for a tombstone
  std::string device_id;
  // The item's answer was too large to read: its place is known, not its content.
  bool too_large = false;
  bool operator==(const RemoteBlob&) const = default;
};

struct Mirror {
  std::uint32_t version = 0;
  std::string vault_id;
  std::int64_t cursor = 0;
  // By item id text as the service sent it.
  std::map<std::string, RemoteBlob> items;
  bool operator==(const Mirror&) const = default;
};

// remote.json of a sync folder. Missing, or written for another vault: a new mirror for
// `vault_id` (cursor 0, no items). Unreadable: io with the path; malformed: other
// "{path}: {reader's message}".
Mirror read_mirror(const std::filesystem::path& sync_dir, std::string_view vault_id);
// Sets the version to 1 and replaces remote.json atomically, creating the folder first.
void write_mirror(Mirror& mirror, const std::filesystem::path& sync_dir);
// Deletes remote.json; every failure is ignored.
void remove_mirror(const std::filesystem::path& sync_dir);

std::string mirror_text(const Mirror& mirror);
// Throws JsonError when the text is no mirror.
Mirror mirror_from_text(std::string_view text);

// Takes an item of the change list: a stored revision above the received one is kept, an
// equal or lower one replaced; a tombstone keeps no ciphertext. `too_large`: the item's content
// was too large to read.
void mirror_store_item(Mirror& mirror, const WireItem& item, bool too_large = false);

}  // namespace pel
