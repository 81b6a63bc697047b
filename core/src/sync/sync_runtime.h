// The sync subsystem's managed state as far as the rest of the core sees it: the wake channel
// through which local changes reach the sync engine.
#pragma once

#include <memory>

#include "util/unbounded_channel.h"

namespace pel {

enum class WakeReason { localChange, fileChanged, forced, accountChanged };

struct SyncRuntime {
  explicit SyncRuntime(ChannelSender<WakeReason> wake) : wake_sender(std::move(wake)) {}
  ChannelSender<WakeReason> wake_sender;
};

class App;
// Queues a local change on the sync engine's wake channel and returns at once. Does nothing
// when no SyncRuntime is registered or the channel is closed. Never fails.
void wake_sync_engine(App& app);

}  // namespace pel
