/*
 * Builds the sync subsystem's state at start-up and connects it to the rest of the app. The
 * runtime gets its event sink and is registered before local changes are connected and the
 * background task is started, so neither meets a half-built runtime. Wake reasons travel through
 * one channel, whose receiver waits in the runtime until start_sync_task takes it. Without an
 * engine the runtime still exists, and sync_engine_of turns that into an error.
 */
#include "sync/sync_runtime.h"

#include "lib/app_handle.h"
#include "sync/sync_background.h"
#include "sync/sync_items.h"
#include "sync/sync_watchers.h"
#include "util/failure_log.h"
#include "util/runtime.h"

namespace pel {

SyncRuntime::SyncRuntime(ChannelSender<WakeReason> wake, std::shared_ptr<SyncEngine> sync_engine,
                         const SyncTaskOptions& options)
    : wake_sender(std::move(wake)),
      engine(std::move(sync_engine)),
      clock(options.clock ? options.clock : steady_task_clock()),
      watch_folders(options.watch_folders),
      watch_window(options.watch_window) {}

// Defined here because the header only forward-declares SyncFolderWatcher, which the unique_ptr
// members need complete to destroy.
SyncRuntime::~SyncRuntime() = default;

std::shared_ptr<SyncEngine> sync_engine_of(const SyncRuntime& runtime) {
  if (!runtime.engine) throw AppError::other("sync is unavailable: no home or app data folder");
  return runtime.engine;
}

void install_sync_runtime(App& app, std::string computer_name) {
  auto [wake, wakes] = make_unbounded_channel<WakeReason>();
  std::shared_ptr<SyncEngine> engine;
  auto api = app.states().try_get<ApiClient>();
  const auto& places = app.places();
  if (api && places.home) {
    try {
      engine = std::make_shared<SyncEngine>(*places.home, places.app_data(),
                                            std::move(computer_name), api->secrets(), api);
    } catch (const AppError&) {
      engine.reset();  // no app data folder: a runtime without an engine
    }
  }
  const auto given = app.states().try_get<SyncTaskOptions>();
  const SyncTaskOptions options = given ? *given : SyncTaskOptions{};
  auto runtime = std::make_shared<SyncRuntime>(std::move(wake), engine, options);
  runtime->unstarted_wakes.emplace(std::move(wakes));
  if (engine) engine->install_sink(sync_event_sink(runtime->subscribers));
  runtime = app.states().manage(std::move(runtime));
  // The stores' and known_hosts' changes wake the background task.
  app.local_changes().connect([weak = std::weak_ptr<SyncRuntime>(runtime)] {
    if (auto held = weak.lock()) held->wake_sender.send(WakeReason::localChange);
  });
  if (options.start_task) start_sync_task(runtime);
}

void start_sync_task(const std::shared_ptr<SyncRuntime>& runtime) {
  // Swapped out under the lock, so of two callers one gets the receiver and the other finds
  // nothing and starts no loop.
  std::optional<ChannelReceiver<WakeReason>> wakes;
  {
    std::lock_guard hold(runtime->watchers_lock);
    wakes.swap(runtime->unstarted_wakes);
  }
  if (wakes) spawn_detached(sync_watch_loop(runtime, std::move(*wakes)));
}

void on_account_changed(App& app) {
  auto runtime = app.states().try_get<SyncRuntime>();
  if (!runtime) return;
  try {
    runtime->wake_sender.send(WakeReason::accountChanged);
  } catch (...) {
    log_passed_failure("the sync engine did not hear of the account change");
  }
  auto engine = runtime->engine;
  if (!engine) return;
  // The engine is a parameter, not a capture: the coroutine keeps its own copy, while captures
  // would be gone once the lambda is destroyed at the end of this function.
  auto follow = [](std::shared_ptr<SyncEngine> engine) -> asio::awaitable<void> {
    auto refresh = refresh_sync_context(engine);
    if (!co_await std::move(refresh)) co_return;
    auto emit = emit_sync_state(engine);
    co_await std::move(emit);
  };
  spawn_detached(follow(std::move(engine)));
}

}  // namespace pel
