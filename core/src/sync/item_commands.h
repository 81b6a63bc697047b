// The commands that settle one synced item by hand: the view of an item whose versions disagree
// and its resolution, the restoration or deletion of an item that exists on one side only, and
// the per-item policies and the automatic-sync switch. Each holds the engine's run lock for its
// body, so none of them overlaps a sync run or another of them.
#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "lib/dispatcher.h"
#include "sync/digest.h"
#include "sync/mirror.h"
#include "sync/remote_items.h"
#include "sync/state_file.h"
#include "sync/sync_runtime.h"
#include "sync/write_hold.h"

namespace pel {

// One item as a command finds it, after the service's changes were pulled.
struct LocatedItem {
  std::filesystem::path dir;
  StateFile state;
  Mirror mirror;
  ItemKind kind = ItemKind::sshConfig;
  std::string name;
  std::optional<RemoteItem> remote;
  std::optional<LocalItem> local;

  // The service holds a version that is no tombstone and carries a document.
  bool has_live_remote() const { return remote && remote->is_live(); }
};

// Reads state.json and remote.json, pulls (writing remote.json back after every good pull) and
// finds the item by its id: from the service's version, else its state record, else this PC's
// items; other "no sync item {id}" when nothing names it. The caller holds the run lock.
// `reach`: the command's reading of where the config's Include lines reach, if it has one.
asio::awaitable<LocatedItem> locate_sync_item(std::shared_ptr<SyncEngine> engine,
                                              const UnlockedVault& unlocked, std::string item_id,
                                              std::shared_ptr<ReachReading> reach = nullptr);

// The text a user compares: the configuration text, a key's labels and public line (never its
// private key), known_hosts lines each ended by a line feed, or a store's pretty JSON.
std::string document_text(ItemKind kind, const SyncDocument& document);

// The document a merged text stands for, checked as any synced document is.
SyncDocument check_resolution(ItemKind kind, std::string_view name, std::string_view text);

enum class ResolveChoice { local, remote, merged };
enum class MissingAction { restore, deleteEverywhere, stopSyncing };

// {itemId, kind, name, local, remote, base, revision, commands, readAsConfig, unreadConfig,
// unreadConfigCauses, keysReadAsConfig, refusedLines, refusedLineCount}: the service's revision
// of the version shown, what would hold that version here (the lines of a config version that
// could make ssh run or load something, why ssh would read the file as configuration, the config
// files ssh reads here that could not be read, or the lines it adds that ssh refuses: {line,
// keyword, reason} as the editor's refusal names them, the first of them, and how many),
// and the private keys here or in the vault that a config version's Include lines would make
// ssh read as configuration. Needs a version on the service, pulls nothing.
asio::awaitable<ojson> sync_conflict(std::shared_ptr<SyncRuntime> runtime, std::string item_id);
// `shown_revision` is the revision of the version the conflict view showed: when the service
// has another one, nothing is written or sent and the answer is syncConflict. A version the
// user chose is written whatever would hold it, unless the writer holds it all the same: then
// nothing is written or sent, the conflict stays open and the answer (invalidName) says why.
asio::awaitable<SyncStatus> sync_resolve(std::shared_ptr<SyncRuntime> runtime, std::string item_id,
                                         ResolveChoice choice, std::optional<std::string> text,
                                         std::uint64_t shown_revision);
asio::awaitable<SyncStatus> sync_missing(std::shared_ptr<SyncRuntime> runtime, std::string item_id,
                                         MissingAction action);
asio::awaitable<SyncStatus> sync_set_policy(std::shared_ptr<SyncRuntime> runtime, ItemKind kind,
                                            std::string name, SyncPolicy policy);
asio::awaitable<SyncStatus> sync_set_auto(std::shared_ptr<SyncRuntime> runtime, bool enabled);

// What sync knows beside this PC's files as its last run left them (state.json and remote.json
// of the unlocked vault): the context any write of a synced kind is weighed in.
asio::awaitable<HoldContext> saved_hold_context(std::shared_ptr<SyncEngine> engine,
                                                const UnlockedVault& unlocked);

// sync_conflict, sync_resolve, sync_missing, sync_set_policy, sync_set_auto.
void register_sync_item_commands(CommandRegistry& registry);

}  // namespace pel
