// The writing side of sync on this PC: a synced document applied to the files it stands for,
// an item's files deleted, and the state record that remembers what was applied. Every write
// first checks that the file still holds what the caller last saw, so an edit made by another
// program in between is never overwritten; files replaced in ~/.ssh are backed up first; key
// files get owner-only rights when they are made; and every file written in a watched folder is
// remembered with its content hash, so the folder watcher does not take it for a user's edit.
// Blocking; callers run these on the blocking pool.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/item_kind.h"
#include "sync/local_sources.h"
#include "sync/state_file.h"
#include "sync/sync_document.h"
#include "sync/sync_engine.h"
#include "sync/write_hold.h"

namespace pel {

SyncPlaces sync_places(const SyncEngine& engine);

// The canonical form of the path's folder joined with its file name; the path as given when
// the folder has no canonical form or the path has no file name.
std::filesystem::path watch_path_key(const std::filesystem::path& path);
void remember_own_write(OwnWrites& own_writes, const std::filesystem::path& path,
                        std::string_view bytes);
// The hash remembered for the path, if any (what the watcher looks up).
std::optional<std::string> own_write_hash(OwnWrites& own_writes, const std::filesystem::path& path);

// The trimmed public key and one line feed, or nothing when the document holds no key.
std::optional<std::string> public_key_text(const SyncDocument& document);

// What a write weighs beside this PC's files: what sync knows of the vault and of the config
// files this PC synced, and the document the user chose in the conflict view (its digest),
// which is written whatever would hold it.
struct WriteGate {
  HoldContext context;
  std::optional<std::string> approved;
  // This PC's config files and key pairs as the caller last collected them, with where the
  // config's Include lines reached then; nothing: the writer collects them itself. A caller
  // that writes a config file collects them again before its next write.
  std::shared_ptr<const LocalItems> here;
  // The command's reading of where the Include lines reach, for a writer that collects the files
  // itself; nothing: a reading of the write's own. Writing a config file forgets it (and the one
  // in `here`), so that the next weighing reads the files again.
  std::shared_ptr<ReachReading> reach;
};

// Writes the document to this PC, unless its hold (document_hold, weighed against the files
// here as they are now) keeps it back: then nothing is written and the hold is the answer.
// `expected` is the digest of the item's local document as the caller last read it (nothing:
// it had no file). A mismatch is conflict "{name} was changed by another program" and writes
// nothing; so is an existing key pair unless `overwrite_keys`.
[[nodiscard]] DocumentHold apply_document(const SyncPlaces& places, OwnWrites& own_writes,
                                          ItemKind kind, std::string_view name,
                                          const SyncDocument& document,
                                          const std::optional<std::string>& expected,
                                          bool overwrite_keys, const WriteGate& gate);

Record make_state_record(ItemKind kind, std::string_view name, std::int64_t revision,
                         const SyncDocument& document);
// The record to keep after apply_document succeeded: for terminal settings, the settings as
// written when they only complete the applied document, so the next run sees no local change.
Record record_after_apply(const SyncPlaces& places, ItemKind kind, std::string_view name,
                          std::int64_t revision, const SyncDocument& document);

// A key pair of another source (an organisation's) installed under `name`: checked and
// weighed as a synced key pair, then made as a new pair (private 0600, public 0644), never
// replacing a file; a public file that cannot be made takes the new private file with it.
// Refused (invalidName) when held. Gives the private key's path.
std::filesystem::path install_key_pair(const SyncPlaces& places, std::string_view name,
                                       const SyncDocument& document, OwnWrites& own_writes,
                                       const WriteGate& gate);
// hostMeta, appSettings and snippets, checked, written under the store's lock. Applied
// snippets and settings keep the synced updatedAt.
void apply_store_document(const std::filesystem::path& app_data, ItemKind kind,
                          const SyncDocument& document);

// Backs the item's files up, then removes them. Items without a file of their own to delete
// are notSupported.
void delete_local_item(const std::filesystem::path& home, ItemKind kind, std::string_view name);

// The engine's collection and apply on the blocking pool, for its coroutines. The job holds the
// engine, since a started job runs to its end even when the awaiting coroutine is gone.
asio::awaitable<LocalItems> collect_engine_items(SyncEngine& engine,
                                                 std::shared_ptr<ReachReading> reach = nullptr);
asio::awaitable<DocumentHold> apply_engine_document(SyncEngine& engine, ItemKind kind,
                                                    std::string name, SyncDocument document,
                                                    std::optional<std::string> expected,
                                                    bool overwrite_keys, WriteGate gate);

// Key files get their rights when they are made here; Windows narrows them afterwards.
void restrict_key_acl(const std::filesystem::path& path);
// The icacls arguments that narrow a key file to the signed-in account (user name and the
// optional domain); nothing without a user name.
std::optional<std::vector<std::string>> key_acl_arguments(
    const std::string& path, const std::optional<std::string>& user_name,
    const std::optional<std::string>& user_domain);

}  // namespace pel
