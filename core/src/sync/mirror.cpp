/*
 * Converts the remote mirror between its in-memory form and JSON text, and moves that text to and
 * from remote.json. Reading parses the whole file first and then swaps the result for an empty
 * mirror when it belongs to another vault. Received items are folded into the map in memory by
 * mirror_store_item, and last beyond the run only once write_mirror has replaced the file.
 */
#include "sync/mirror.h"

#include "fs/atomic_write.h"
#include "fs/ensure_dir.h"
#include "fs/json_store.h"
#include "util/base64.h"
#include "util/json_object.h"
#include "util/json_write.h"

namespace pel {

namespace {

constexpr std::string_view kMirrorFields[] = {"version", "vaultId", "cursor", "items"};
constexpr std::string_view kBlobFields[] = {"revision",   "seq",      "deleted", "keyVersion",
                                            "ciphertext", "deviceId", "tooLarge"};

std::filesystem::path mirror_path(const std::filesystem::path& sync_dir) {
  return sync_dir / "remote.json";
}

// Only the revision is read without a fallback among the plain members, as it decides in
// mirror_store_item which copy of an item wins. The document passed in is altered on the way, so a
// value can be read this way only once.
RemoteBlob blob_from_json(const JsonValue& value) {
  auto fields = value.as_record("struct RemoteBlob", kBlobFields);
  RemoteBlob blob;
  blob.revision = read_member<std::int64_t>(fields, "revision");
  blob.seq = read_member_or<std::int64_t>(fields, "seq", 0);
  blob.deleted = read_member_or<bool>(fields, "deleted", false);
  blob.key_version = read_member_or<std::uint32_t>(fields, "keyVersion", 0);
  blob.ciphertext = bytes_member(fields, "ciphertext");
  // Its text goes as soon as it is read: the file's texts would otherwise be held beside every
  // item's bytes until the last one is read.
  if (auto text = fields.member("ciphertext")) const_cast<nlohmann::json&>(text->raw()) = nullptr;
  blob.device_id = read_member_or<std::string>(fields, "deviceId", "");
  blob.too_large = read_member_or<bool>(fields, "tooLarge", false);
  return blob;
}

Mirror new_mirror(std::string_view vault_id) {
  Mirror mirror;
  mirror.vault_id = vault_id;
  return mirror;
}

}  // namespace

Mirror mirror_from_text(std::string_view text) {
  auto document = parse_json_document(text);
  try {
    auto fields = document.root().as_record("struct Mirror", kMirrorFields);
    Mirror mirror;
    mirror.version = read_member_or<std::uint32_t>(fields, "version", 0);
    mirror.vault_id = read_member_or<std::string>(fields, "vaultId", "");
    mirror.cursor = read_member_or<std::int64_t>(fields, "cursor", 0);
    // Without an items member the map stays empty, while one that is not an object is an error.
    if (auto items = fields.member("items")) {
      items->expect_object();
      for (const auto& [id, blob] : items->members())
        mirror.items.insert_or_assign(id, blob_from_json(blob));
    }
    return mirror;
  } catch (const JsonError& e) {
    // The error is tied to the text here, where the whole input is still at hand.
    throw e.located_in(text);
  }
}

Mirror read_mirror(const std::filesystem::path& sync_dir, std::string_view vault_id) {
  const auto path = mirror_path(sync_dir);
  auto text = read_file_if_exists(path);
  if (!text) return new_mirror(vault_id);
  Mirror mirror;
  // Parsing comes before the vault ids are compared, so a malformed file is an error even when it
  // was written for another vault.
  try {
    mirror = mirror_from_text(*text);
  } catch (const JsonError& e) {
    throw_store_parse_error(path, e.what());
  }
  // A vault made anew on the service has a new id: its change list starts from the beginning.
  if (mirror.vault_id != vault_id) return new_mirror(vault_id);
  return mirror;
}

std::string mirror_text(const Mirror& mirror) {
  ojson out;
  out["version"] = mirror.version;
  out["vaultId"] = mirror.vault_id;
  out["cursor"] = mirror.cursor;
  out["items"] = ordered_object_of(mirror.items, [](const RemoteBlob& blob) {
    ojson item;
    item["revision"] = blob.revision;
    item["seq"] = blob.seq;
    item["deleted"] = blob.deleted;
    item["keyVersion"] = blob.key_version;
    item["ciphertext"] = base64_encode(blob.ciphertext);
    item["deviceId"] = blob.device_id;
    // Written only when set, and blob_from_json reads a missing member as false, so the value
    // survives a round trip.
    if (blob.too_large) item["tooLarge"] = true;
    return item;
  });
  return to_stored_document(out);
}

void write_mirror(Mirror& mirror, const std::filesystem::path& sync_dir) {
  // Set on the caller's mirror as well as in the file, since a mirror made by new_mirror still has
  // version 0.
  mirror.version = 1;
  const auto path = mirror_path(sync_dir);
  ensure_dir(path.parent_path());
  atomic_write(path, mirror_text(mirror));
}

void remove_mirror(const std::filesystem::path& sync_dir) {
  std::error_code ignored;
  std::filesystem::remove(mirror_path(sync_dir), ignored);
}

void mirror_store_item(Mirror& mirror, const WireItem& item, bool too_large) {
  auto found = mirror.items.find(item.item_id);
  // With revision 5 stored, a received 4 is dropped, while another 5 replaces the entry and may so
  // change its seq or its too-large mark.
  if (found != mirror.items.end() && found->second.revision > item.revision) return;
  RemoteBlob blob;
  blob.revision = item.revision;
  blob.seq = item.seq;
  blob.deleted = item.deleted;
  blob.key_version = item.key_version;
  if (!item.deleted) blob.ciphertext = item.ciphertext;
  blob.device_id = item.device_id;
  // A tombstone has no content to miss, so the mark is dropped for it.
  blob.too_large = too_large && !item.deleted;
  mirror.items.insert_or_assign(item.item_id, std::move(blob));
}

}  // namespace pel
