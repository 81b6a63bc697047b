#include "sync/item_exchange.h"

#include <algorithm>

#include "sync/canonical_json.h"
#include "sync/digest.h"
#include "util/app_error.h"
#include "util/json_read.h"
#include "util/time.h"

namespace pel {

namespace {

constexpr std::string_view kPlaintextFields[] = {"v",        "kind",       "name", "updatedAt",
                                                 "deviceId", "deviceName", "data"};

bool is_item_id(std::string_view text) {
  try {
    item_id_text(text, "item id");
    return true;
  } catch (const AppError&) {
    return false;
  }
}

// Whether an opened plaintext may be used for the mirror entry `id`.
std::optional<ItemKind> usable_kind(const VaultKeys& keys, const std::string& id,
                                    const Plaintext& plaintext) {
  if (plaintext.v != 1) return std::nullopt;
  auto kind = kind_from_wire_name(plaintext.kind);
  if (!kind) return std::nullopt;
  if (uuid_text(item_id_for(keys, plaintext.kind, plaintext.name)) != id) return std::nullopt;
  try {
    check_document(*kind, plaintext.name, plaintext.data);
  } catch (const AppError&) {
    return std::nullopt;
  }
  return kind;
}

struct FittingPage {
  Page page;
  bool skimmed = false;  // read with its long texts left out
};

// The next page after `cursor` whose answer fits the engine's answer limit: asked with `limit`
// items, then with half as many while the answer is too large; when even one item is too large
// for an answer, that page is read skimmed, which still tells the item's place. `limit` is left
// at the number asked for last.
asio::awaitable<FittingPage> fetch_fitting_page(SyncEngine& engine, const VaultScope& scope,
                                                std::int64_t cursor, std::uint32_t& limit) {
  const std::uint64_t answer_limit = engine.change_page_answer_limit;
  for (;;) {
    try {
      auto fetch = fetch_changes_page(*engine.api, scope, cursor, limit, answer_limit);
      Page page = co_await std::move(fetch);
      co_return FittingPage{std::move(page), false};
    } catch (const AppError& error) {
      if (error.cause() != ErrorCause::answerTooLarge) throw;
    }
    if (limit <= 1) break;
    limit /= 2;
  }
  // Not in the handler above: a co_await inside one is not allowed.
  auto skim = fetch_changes_page_skimmed(*engine.api, scope, cursor, 1, answer_limit);
  Page page = co_await std::move(skim);
  co_return FittingPage{std::move(page), true};
}

}  // namespace

SecretBytes plaintext_bytes(const Plaintext& plaintext) {
  std::string out;
  out.reserve(128);
  out += "{\"v\":";
  out += std::to_string(plaintext.v);
  out += ",\"kind\":";
  append_canonical_json(out, nlohmann::json(plaintext.kind));
  out += ",\"name\":";
  append_canonical_json(out, nlohmann::json(plaintext.name));
  out += ",\"updatedAt\":";
  out += std::to_string(plaintext.updated_at);
  out += ",\"deviceId\":";
  append_canonical_json(out, nlohmann::json(plaintext.device_id));
  out += ",\"deviceName\":";
  append_canonical_json(out, nlohmann::json(plaintext.device_name));
  out += ",\"data\":";
  append_canonical_json(out, plaintext.data);
  out += '}';
  SecretBytes bytes(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
  wipe_text(out);
  return bytes;
}

Plaintext parse_plaintext(ByteView bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The document sits one level inside the plaintext.
  auto document =
      parse_json_document(text, kMaxDocumentDepth + 1, plaintext_memory_limit(text.size()));
  try {
    auto fields = document.root().as_record("struct Plaintext", kPlaintextFields);
    Plaintext plaintext;
    plaintext.v = read_member<std::uint32_t>(fields, "v");
    plaintext.kind = read_member<std::string>(fields, "kind");
    plaintext.name = read_member<std::string>(fields, "name");
    plaintext.updated_at = read_member_or<std::int64_t>(fields, "updatedAt", 0);
    plaintext.device_id = read_member_or<std::string>(fields, "deviceId", "");
    plaintext.device_name = read_member_or<std::string>(fields, "deviceName", "");
    // The document is this reader's own: its data moves into the plaintext, not copied.
    if (auto data = fields.member("data"))
      plaintext.data = std::move(const_cast<nlohmann::json&>(data->raw()));
    return plaintext;
  } catch (const JsonError& e) {
    throw e.located_in(text);
  }
}

asio::awaitable<std::uint64_t> pull_changes(SyncEngine& engine, const VaultKeys& keys,
                                            Mirror& mirror) {
  std::int64_t cursor = mirror.cursor;
  std::vector<std::pair<WireItem, bool>> received;  // with whether its content was left out
  std::uint32_t limit = kChangePageLimit;
  for (std::size_t pages = 0;; ++pages) {
    if (pages >= engine.max_change_pages)
      throw AppError::other("the server's change list does not end");
    auto fetch = fetch_fitting_page(engine, keys.scope, cursor, limit);
    FittingPage fitted = co_await std::move(fetch);
    Page& page = fitted.page;
    const bool skimmed = fitted.skimmed;
    for (const auto& item : page.items) {
      if (!is_item_id(item.item_id) || item.revision < 1)
        throw AppError::other("the server sent a malformed item");
    }
    // A live item's sealed content is never empty: in a skimmed page, empty is left out.
    for (auto& item : page.items) {
      const bool left_out = skimmed && !item.deleted && item.ciphertext.empty();
      received.emplace_back(std::move(item), left_out);
    }
    const SyncEvent progress = SyncProgress{SyncStage::pull, received.size(), received.size()};
    emit_sync_event(engine, progress);
    if (!page.has_more) {
      cursor = std::max(cursor, page.next_seq);
      break;
    }
    // A service that repeats a cursor would otherwise be asked for the same page forever.
    if (page.next_seq <= cursor)
      throw AppError::other("the server's change cursor did not advance");
    cursor = page.next_seq;
    // Items further on may be smaller again.
    limit = std::min(kChangePageLimit, 2 * limit);
  }
  for (const auto& [item, too_large] : received) mirror_store_item(mirror, item, too_large);
  mirror.cursor = cursor;
  co_return received.size();
}

RemoteItems decode_remote_items(const VaultKeys& keys, const Mirror& mirror) {
  RemoteItems remote;
  for (const auto& [id, blob] : mirror.items) {
    if (blob.deleted) {
      remote.items.emplace(id, RemoteItem{"", std::nullopt, blob.revision, std::nullopt});
      continue;
    }
    if (blob.too_large) {
      remote.warnings.push_back(sync_log_line(SyncLogCause::remoteItemTooLarge, {id}));
      remote.unusable.insert(id);
      remote.unopened.emplace(id, blob.revision);
      continue;
    }
    std::optional<Plaintext> plaintext;
    bool opened = false;
    try {
      SecretBytes bytes = open_item(keys, id, blob.revision, blob.key_version, blob.ciphertext);
      opened = true;
      plaintext = parse_plaintext(bytes.span());
      release_spare_capacity(plaintext->data);
    } catch (const AppError&) {
    } catch (const JsonError&) {
    }
    // A known_hosts version is used for its entries, whatever else it holds.
    std::vector<std::string> dropped;
    if (plaintext && plaintext->kind == kind_wire_name(ItemKind::knownHosts))
      dropped = take_known_hosts_entries(plaintext->data);
    std::optional<ItemKind> kind;
    if (plaintext) kind = usable_kind(keys, id, *plaintext);
    if (!kind) {
      remote.warnings.push_back(sync_log_line(SyncLogCause::remoteItemUnusable, {id}));
      remote.unusable.insert(id);
      if (!opened) remote.unopened.emplace(id, blob.revision);
      continue;
    }
    if (!dropped.empty())
      remote.dropped_lines.emplace(id,
                                   RemoteItems::DroppedLines{plaintext->name, std::move(dropped)});
    auto digest = document_digest(*kind, plaintext->data);
    remote.items.emplace(id,
                         RemoteItem{std::move(digest), std::move(plaintext), blob.revision, kind});
  }
  return remote;
}

asio::awaitable<ItemWriteOutcome> write_as_sync_device(
    SyncEngine& engine, std::function<asio::awaitable<ItemWriteOutcome>()> send) {
  for (int attempt = 0;; ++attempt) {
    auto ensure = ensure_sync_device(*engine.api, engine.registered_session);
    co_await std::move(ensure);
    try {
      auto writing = send();
      co_return co_await std::move(writing);
    } catch (const AppError& error) {
      if (error.variant() != ErrorVariant::revoked || attempt > 0) throw;
    }
    engine.registered_session.set(std::nullopt);
  }
}

asio::awaitable<PushOutcome> push_item(SyncEngine& engine, const VaultKeys& keys, std::string kind,
                                       std::string name, SyncDocument document,
                                       std::int64_t base_revision, Mirror& mirror) {
  const Uuid id = item_id_for(keys, kind, name);
  const std::string id_text = uuid_text(id);
  const std::string device_id = api_device_id(*engine.api);
  Plaintext plaintext{1,         std::move(kind),      std::move(name),    now_ms(),
                      device_id, engine.computer_name, std::move(document)};
  SecretBytes bytes = plaintext_bytes(plaintext);
  plaintext.data = nullptr;
  // Wraps like the service's signed arithmetic; a revision that is not positive cannot be
  // sealed for.
  const auto new_revision =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(base_revision) + 1u);
  if (new_revision < 0) throw AppError::crypto();
  ItemUpload upload;
  upload.base_revision = base_revision;
  upload.key_version = keys.key_version;
  upload.ciphertext = aead_seal(
      keys.key.span(),
      item_aad(keys.vault_id, keys.key_version, id, static_cast<std::uint64_t>(new_revision)),
      bytes.span());
  bytes.wipe();

  auto writing = write_as_sync_device(
      engine, [&] { return put_item(*engine.api, keys.scope, id_text, upload); });
  const ItemWriteOutcome outcome = co_await std::move(writing);
  if (std::holds_alternative<WriteConflict>(outcome)) co_return PushOutcome{true, 0};
  const auto& stored = std::get<WireItem>(outcome);
  if (stored.revision != new_revision)
    throw AppError::other("the server assigned an unexpected revision");
  mirror.items.insert_or_assign(id_text,
                                RemoteBlob{new_revision, stored.seq, false, keys.key_version,
                                           std::move(upload.ciphertext), device_id});
  co_return PushOutcome{false, new_revision};
}

}  // namespace pel
