// The item endpoints of a vault, shared by the personal vault and organisation vaults: the
// change list read page by page, and item writes and deletions guarded by the revision the
// writer based its change on.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/api_client.h"
#include "sync/api/wire_fields.h"
#include "sync/crypto/sealing.h"
#include "util/ids.h"
#include "util/json_write.h"

namespace pel {

// One item as the service answers it.
struct WireItem {
  std::string item_id;
  std::int64_t revision = 0;
  std::int64_t seq = 0;  // its place in the vault's change list
  bool deleted = false;  // a tombstone
  Bytes ciphertext;
  std::uint32_t key_version = 0;
  std::string device_id;                  // the device that wrote this revision
  std::optional<std::string> updated_at;  // as the service writes it

  // `itemId` and `revision` required; `deviceId`, when given, must be a text.
  static WireItem from_json(const JsonValue& value);
  bool operator==(const WireItem&) const = default;
};

// One page of the change list; an empty object is an empty last page.
struct Page {
  std::vector<WireItem> items;
  std::int64_t next_seq = 0;  // the cursor to ask for next
  bool has_more = false;

  static Page from_json(const JsonValue& value);
};

// The answer of an item write: the item as stored (a tombstone for a deletion).
struct ItemEnvelope {
  WireItem item;
  static ItemEnvelope from_json(const JsonValue& value);
};

// The body of an item write. The ciphertext is sealed for revision base_revision + 1.
struct ItemUpload {
  std::int64_t base_revision = 0;
  Bytes ciphertext;
  std::uint32_t key_version = 0;

  // {baseRevision, ciphertext, keyVersion} in this order.
  ojson to_json() const;
};

using ItemWriteOutcome = std::variant<WireItem, WriteConflict>;

// "/api/desktop/sync/items", or "/api/organizations/{id}/desktop-vault/items".
std::string items_base_path(const VaultScope& scope);

// A hyphenated UUID text in any letter case; anything else (braces, a URN, no hyphens) is
// invalidName "{what} must be a UUID".
Uuid item_id_text(std::string_view text, std::string_view what);

// One page of changes after `since`, at most `limit` items in an answer of at most
// `answer_limit` bytes (a larger one fails with the cause answerTooLarge). The caller checks
// that the cursor advances.
asio::awaitable<Page> fetch_changes_page(ApiClient& api, VaultScope scope, std::int64_t since,
                                         std::uint32_t limit,
                                         std::uint64_t answer_limit = kItemAnswerLimit);

// A text of a skimmed page longer than this reads as empty.
inline constexpr std::size_t kSkimmedTextBytes = 4096;
// The bytes a skimmed answer may stream through; more fail with the cause answerTooLarge.
inline constexpr std::uint64_t kSkimmedAnswerBytes = 1024ull * 1024 * 1024;

// The same page read as it streams in, with every text longer than kSkimmedTextBytes taken as
// empty: what an answer too large to hold still tells (each item's id, revision and place, the
// cursor) in no more than `answer_limit` bytes. A live item whose ciphertext reads as empty is
// one whose content was left out.
asio::awaitable<Page> fetch_changes_page_skimmed(ApiClient& api, VaultScope scope,
                                                 std::int64_t since, std::uint32_t limit,
                                                 std::uint64_t answer_limit = kItemAnswerLimit);

// Stores a new revision of an item; the base revision travels in the body.
asio::awaitable<ItemWriteOutcome> put_item(ApiClient& api, VaultScope scope, std::string item_id,
                                           ItemUpload upload);

// Deletes an item (the service keeps a tombstone); the base revision travels in the query.
asio::awaitable<ItemWriteOutcome> delete_item(ApiClient& api, VaultScope scope, std::string item_id,
                                              std::int64_t base_revision);

// 409 with "REVISION_CONFLICT" is the conflict outcome; any other failure status (a 409 with
// another code included) is the service's error; otherwise the stored item.
ItemWriteOutcome item_answer_parse(const ApiResponse& response);

}  // namespace pel
