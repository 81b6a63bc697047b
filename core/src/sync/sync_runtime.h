// The sync subsystem's managed state: the channels that hear sync events, the wake channel
// through which local changes reach the background task, and the engine (absent when the home
// folder or the app data folder was unknown at start).
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <string>

#include "sync/sync_engine.h"
#include "sync/sync_events.h"
#include "util/unbounded_channel.h"

namespace pel {

class App;

enum class WakeReason { localChange, fileChanged, forced, accountChanged };

struct SyncRuntime {
  explicit SyncRuntime(ChannelSender<WakeReason> wake,
                       std::shared_ptr<SyncEngine> sync_engine = nullptr)
      : wake_sender(std::move(wake)), engine(std::move(sync_engine)) {}

  const std::shared_ptr<SyncSubscribers> subscribers = std::make_shared<SyncSubscribers>();
  ChannelSender<WakeReason> wake_sender;
  const std::shared_ptr<SyncEngine> engine;
};

// The runtime's engine, or other "sync is unavailable: no home or app data folder".
std::shared_ptr<SyncEngine> sync_engine_of(const SyncRuntime& runtime);

// Builds the runtime (with an engine when the home and app data folders are both known, over
// the app's service client and credential store), installs the event sink, registers it and
// starts the background task. Run once at start, after the service client is made.
void install_sync_runtime(App& app, std::string computer_name);

// The background task: ends when the wake channel closes, at once without an engine.
asio::awaitable<void> sync_watch_loop(std::weak_ptr<SyncRuntime> runtime,
                                      ChannelReceiver<WakeReason> wakes);

// After a sign-in or sign-out: wakes the background task with the account-change reason, and
// makes the engine follow the account, sending the new state to the subscribers when it
// changed. Never fails and never waits.
void on_account_changed(App& app);

}  // namespace pel
