#include "sync/sync_runtime.h"

#include "lib/app_handle.h"
#include "util/failure_log.h"
#include "util/runtime.h"

namespace pel {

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
  auto runtime = std::make_shared<SyncRuntime>(std::move(wake), engine);
  if (engine) engine->install_sink(sync_event_sink(runtime->subscribers));
  runtime = app.states().manage(std::move(runtime));
  // The stores' and known_hosts' changes wake the background task.
  app.local_changes().connect([weak = std::weak_ptr<SyncRuntime>(runtime)] {
    if (auto held = weak.lock()) held->wake_sender.send(WakeReason::localChange);
  });
  spawn_detached(sync_watch_loop(runtime, std::move(wakes)));
}

asio::awaitable<void> sync_watch_loop(std::weak_ptr<SyncRuntime> runtime,
                                      ChannelReceiver<WakeReason> wakes) {
  {
    auto held = runtime.lock();
    if (!held || !held->engine) co_return;
  }
  // Wakes are taken and dropped until the sync cycle exists.
  while (auto reason = co_await wakes.receive()) {
  }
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
  auto follow = [](std::shared_ptr<SyncEngine> engine) -> asio::awaitable<void> {
    auto refresh = refresh_sync_context(engine);
    if (!co_await std::move(refresh)) co_return;
    auto compute = sync_status(engine);
    const SyncEvent event = co_await std::move(compute);
    emit_sync_event(*engine, event);
  };
  spawn_detached(follow(std::move(engine)));
}

}  // namespace pel
