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
  std::vector<WireItem> received;
  for (std::size_t pages = 0;; ++pages) {
    if (pages >= engine.max_change_pages)
      throw AppError::other("the server's change list does not end");
    auto fetch = fetch_changes_page(*engine.api, keys.scope, cursor, kChangePageLimit);
    Page page = co_await std::move(fetch);
    for (const auto& item : page.items) {
      if (!is_item_id(item.item_id) || item.revision < 1)
        throw AppError::other("the server sent a malformed item");
    }
    std::move(page.items.begin(), page.items.end(), std::back_inserter(received));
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
  }
  for (const auto& item : received) mirror_store_item(mirror, item);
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
    std::optional<Plaintext> plaintext;
    bool opened = false;
    try {
      SecretBytes bytes = open_item(keys, id, blob.revision, blob.key_version, blob.ciphertext);
      opened = true;
      plaintext = parse_plaintext(bytes.span());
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
