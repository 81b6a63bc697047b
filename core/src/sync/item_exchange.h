// Moving items between the service and the engine: the pull of the change list into the
// mirror, the opening and checking of every mirrored item, and the sealed upload of one
// document as the next revision of its item. Works on whichever vault's keys it is given.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "sync/api/items_api.h"
#include "sync/crypto/sealing.h"
#include "sync/mirror.h"
#include "sync/remote_items.h"
#include "sync/sync_engine.h"

namespace pel {

inline constexpr std::uint32_t kChangePageLimit = 200;

// The plaintext as sealed: compact, members in the order v, kind, name, updatedAt, deviceId,
// deviceName, data, strings and numbers written canonically.
SecretBytes plaintext_bytes(const Plaintext& plaintext);
// What reading a plaintext of `size` bytes may take in memory: bound by the item's own size,
// as an answer is by its size limit. Twice the size and a floor: known_hosts lines take a
// little more than twice their bytes, and a plaintext that is nearly all one text (a
// configuration) three times its bytes while it is read; one of empty arrays would take tens
// of times its bytes.
constexpr std::size_t plaintext_memory_limit(std::size_t size) {
  return 2 * size + 8 * 1024 * 1024;
}
// Members in any order, unknown ones skipped; v, kind and name required; a repeated member or
// text after the value refused; a plaintext whose reading would pass `plaintext_memory_limit`
// refused as soon as it gets there. Throws JsonError.
Plaintext parse_plaintext(ByteView bytes);

// Fetches the change list from the mirror's cursor, page by page (one progress event per
// page), checks every item's id and revision, then stores them all and moves the cursor. The
// mirror changes only when the whole list was read. Answers the number of items received.
// Items are not opened here: one that does not open is left to decoding, so that it cannot
// hold the cursor back. A page whose answer passes the engine's answer limit is asked for again
// with fewer items; an item too large for any answer is stored by its place alone (too_large),
// and the pull goes on after it.
asio::awaitable<std::uint64_t> pull_changes(SyncEngine& engine, const VaultKeys& keys,
                                            Mirror& mirror);

// Opens and checks every mirrored item, in id order. A tombstone gives an entry without a
// plaintext; an item that does not open or does not pass the checks is left out with a
// warning ("item {} is not usable on this PC", or for one too large to read, that it is) and
// its id in `unusable` (and, when it did not open, in `unopened` with its revision).
RemoteItems decode_remote_items(const VaultKeys& keys, const Mirror& mirror);

struct PushOutcome {
  bool conflict = false;      // the service holds another revision than the base
  std::int64_t revision = 0;  // the new revision when pushed
  bool operator==(const PushOutcome&) const = default;
};

// Sends one item write (an upload or a deletion) as this engine's registered sync device; after a
// revoked answer the device registers again and the write is sent once more.
asio::awaitable<ItemWriteOutcome> write_as_sync_device(
    SyncEngine& engine, std::function<asio::awaitable<ItemWriteOutcome>()> send);

// Seals the document for revision base + 1 and uploads it; after a revoked answer the device
// registers again and the upload is sent once more. On success the new item is stored in the
// mirror.
asio::awaitable<PushOutcome> push_item(SyncEngine& engine, const VaultKeys& keys, std::string kind,
                                       std::string name, SyncDocument document,
                                       std::int64_t base_revision, Mirror& mirror);

}  // namespace pel
