// The sync subsystem's managed state as far as the rest of the core sees it: the wake channel
// through which local changes reach the sync engine.
#pragma once

#include <memory>

#include "util/unbounded_channel.h"

namespace pel {

class App;

enum class WakeReason { localChange, fileChanged, forced, accountChanged };

struct SyncRuntime {
  explicit SyncRuntime(ChannelSender<WakeReason> wake) : wake_sender(std::move(wake)) {}
  ChannelSender<WakeReason> wake_sender;
};

// After a sign-in or sign-out: wakes the sync engine, when one runs, with the account-change
// reason. Never fails and never waits.
void on_account_changed(App& app);

}  // namespace pel
