// The sync subsystem's managed state: the channels that hear sync events, the wake channel
// through which local changes reach the background task, and the engine (absent when the home
// folder or the app data folder was unknown at start).
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sync/sync_engine.h"
#include "sync/sync_events.h"
#include "util/task_clock.h"
#include "util/unbounded_channel.h"

namespace pel {

class App;

enum class WakeReason { localChange, fileChanged, forced, accountChanged };

// Folder events closer together than this make one batch, so an editor's save or a tool's
// rewrite wakes the engine once.
inline constexpr std::chrono::milliseconds kSyncWatchWindow{3'000};

class FolderWatcher;
class SyncFolderWatcher;

// How start-up runs the background task. Tests put their own in place (as a managed state)
// before start-up to move its time by hand or to keep it from starting.
struct SyncTaskOptions {
  std::shared_ptr<TaskClock> clock = steady_task_clock();
  bool start_task = true;
  bool watch_folders = true;
  std::chrono::milliseconds watch_window = kSyncWatchWindow;
};

struct SyncRuntime {
  explicit SyncRuntime(ChannelSender<WakeReason> wake,
                       std::shared_ptr<SyncEngine> sync_engine = nullptr,
                       const SyncTaskOptions& options = {});
  ~SyncRuntime();

  const std::shared_ptr<SyncSubscribers> subscribers = std::make_shared<SyncSubscribers>();
  ChannelSender<WakeReason> wake_sender;
  const std::shared_ptr<SyncEngine> engine;
  const std::shared_ptr<TaskClock> clock;
  const bool watch_folders;
  const std::chrono::milliseconds watch_window;

  // The folder watchers (~/.ssh, the app data folder) and the notifier they share; started at
  // most once each, under the lock.
  std::mutex watchers_lock;
  std::shared_ptr<FolderWatcher> watch_notifier;
  std::unique_ptr<SyncFolderWatcher> ssh_watcher;
  std::unique_ptr<SyncFolderWatcher> app_data_watcher;

  // The wake receiver while the background task has not been started.
  std::optional<ChannelReceiver<WakeReason>> unstarted_wakes;
};

// The runtime's engine, or other "sync is unavailable: no home or app data folder".
std::shared_ptr<SyncEngine> sync_engine_of(const SyncRuntime& runtime);

// Builds the runtime (with an engine when the home and app data folders are both known, over
// the app's service client and credential store), installs the event sink, registers it and
// starts the background task. Run once at start, after the service client is made.
void install_sync_runtime(App& app, std::string computer_name);

// Starts the background task with the runtime's wake receiver, once; later calls do nothing.
void start_sync_task(const std::shared_ptr<SyncRuntime>& runtime);

// After a sign-in or sign-out: wakes the background task with the account-change reason, and
// makes the engine follow the account, sending the new state to the subscribers when it
// changed. Never fails and never waits.
void on_account_changed(App& app);

}  // namespace pel
