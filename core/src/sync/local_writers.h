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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/item_kind.h"
#include "sync/local_sources.h"
#include "sync/state_file.h"
#include "sync/sync_document.h"
#include "sync/sync_engine.h"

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

// Writes the document to this PC. `expected` is the digest of the item's local document as the
// caller last read it (nothing: it had no file). A mismatch is conflict "{name} was changed by
// another program" and writes nothing; so is an existing key pair unless `overwrite_keys`.
void apply_document(const SyncPlaces& places, OwnWrites& own_writes, ItemKind kind,
                    std::string_view name, const SyncDocument& document,
                    const std::optional<std::string>& expected, bool overwrite_keys);

Record make_state_record(ItemKind kind, std::string_view name, std::int64_t revision,
                         const SyncDocument& document);
// The record to keep after apply_document succeeded: for terminal settings, the settings as
// written when they only complete the applied document, so the next run sees no local change.
Record record_after_apply(const SyncPlaces& places, ItemKind kind, std::string_view name,
                          std::int64_t revision, const SyncDocument& document);

void write_ssh_config_file(const std::filesystem::path& home, std::string_view name,
                           const SyncDocument& document, OwnWrites& own_writes);
// Creates a new pair (private 0600, public 0644); never replaces a file. A public file that
// cannot be made takes the new private file with it. Gives the private key's path.
std::filesystem::path write_key_pair(const std::filesystem::path& ssh_dir, std::string_view name,
                                     const SyncDocument& document, OwnWrites& own_writes);
void overwrite_key_pair(const std::filesystem::path& home, std::string_view name,
                        const SyncDocument& document, OwnWrites& own_writes);
// Writes the app's own known_hosts only: the synced lines the user's file does not hold.
// Holds the known_hosts lock from the read to the write, so a host key accepted meanwhile is
// not lost.
void merge_known_hosts_file(const SyncPlaces& places, const SyncDocument& document,
                            OwnWrites& own_writes);
// hostMeta, appSettings and snippets, checked, written under the store's lock. Applied
// snippets and settings keep the synced updatedAt.
void apply_store_document(const std::filesystem::path& app_data, ItemKind kind,
                          const SyncDocument& document);

// Backs the item's files up, then removes them. Items without a file of their own to delete
// are notSupported.
void delete_local_item(const std::filesystem::path& home, ItemKind kind, std::string_view name);

// The engine's collection and apply on the blocking pool, for its coroutines. The job holds the
// engine, since a started job runs to its end even when the awaiting coroutine is gone.
asio::awaitable<LocalItems> collect_engine_items(SyncEngine& engine);
asio::awaitable<void> apply_engine_document(SyncEngine& engine, ItemKind kind, std::string name,
                                            SyncDocument document,
                                            std::optional<std::string> expected,
                                            bool overwrite_keys);

// Key files get their rights when they are made here; Windows narrows them afterwards.
void restrict_key_acl(const std::filesystem::path& path);
// The icacls arguments that narrow a key file to the signed-in account (user name and the
// optional domain); nothing without a user name.
std::optional<std::vector<std::string>> key_acl_arguments(
    const std::string& path, const std::optional<std::string>& user_name,
    const std::optional<std::string>& user_domain);

}  // namespace pel
