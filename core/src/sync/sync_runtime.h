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

}  // namespace pel
