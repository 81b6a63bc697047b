// The item list of the status record: the plan of a run computed on what this PC holds (its
// files, state.json and the mirror), without touching the service, and cached in the engine
// state until a run or a command changes what it was computed from.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "sync/local_items.h"
#include "sync/remote_items.h"
#include "sync/sync_engine.h"

namespace pel {

class ReachReading;

// Recomputes the cached item list; never fails (a failure is logged once and leaves an empty,
// computed list). Nothing happens while the vault is locked. Blocking. `reach`: the command's
// reading of where the config's Include lines reach; nothing: one of the list's own.
void refresh_sync_items(SyncEngine& engine, std::shared_ptr<ReachReading> reach = nullptr);
// The same on the blocking pool.
asio::awaitable<void> refresh_engine_items(std::shared_ptr<SyncEngine> engine,
                                           std::shared_ptr<ReachReading> reach = nullptr);
// The item list planned from readings the caller holds already (a run's): the state as saved,
// the mirror's items decoded and this PC's items as collected.
void set_sync_items(SyncEngine& engine, const VaultKeys& keys, const StateFile& state,
                    const RemoteItems& remote, const LocalItems& local);

// Makes the engine follow the signed-in user, computes the item list when it is missing, and
// answers the status.
asio::awaitable<SyncStatus> sync_status(std::shared_ptr<SyncEngine> engine,
                                        std::shared_ptr<ReachReading> reach = nullptr);
// Sends the subscribers the current status as a state event.
asio::awaitable<void> emit_sync_state(std::shared_ptr<SyncEngine> engine,
                                      std::shared_ptr<ReachReading> reach = nullptr);

}  // namespace pel
