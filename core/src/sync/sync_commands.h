// The sync commands that read the engine or start it by hand: the status (which also makes the
// engine follow a change of account), the event subscription, a run on demand and the activity
// log; and their registration with the dispatcher.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "lib/channel.h"
#include "lib/dispatcher.h"
#include "sync/sync_runtime.h"

namespace pel {

// At most this many channels hear the engine's events; a newer subscription drops the oldest.
inline constexpr std::size_t kMaxSyncSubscribers = 8;

asio::awaitable<SyncStatus> sync_state(std::shared_ptr<SyncRuntime> runtime);
// Sends the channel the current state, then registers it; a channel that cannot be sent to
// fails with other and is not registered.
asio::awaitable<void> sync_subscribe(std::shared_ptr<SyncRuntime> runtime, ChannelPtr channel);
asio::awaitable<SyncStatus> sync_now(std::shared_ptr<SyncRuntime> runtime);
// The current user's activity log, oldest first: [{at, level, message}].
asio::awaitable<ojson> sync_log(std::shared_ptr<SyncRuntime> runtime);

// The sync runtime a command works on, or other "sync is unavailable: no home or app data
// folder" when the program has none.
std::shared_ptr<SyncRuntime> sync_runtime_of(Invocation& call);

// sync_state, sync_subscribe, sync_now, sync_log.
void register_sync_commands(CommandRegistry& registry);

}  // namespace pel
