/*
 * Each command handler finds the shared runtime, awaits the matching public coroutine and turns
 * what it returns into JSON. Those coroutines first take the engine from the runtime, then work on
 * state shared with the background task: the run lock keeps runs apart, and the subscriber list is
 * touched only under its own lock. An error thrown on the way is not caught here, so it passes to
 * whoever awaits the command.
 */
#include "sync/sync_commands.h"

#include "sync/sync_cycle.h"
#include "sync/sync_items.h"

namespace pel {

namespace {

asio::awaitable<ojson> sync_state_command(Invocation& call) {
  auto reading = sync_state(sync_runtime_of(call));
  co_return status_response(co_await std::move(reading));
}

asio::awaitable<ojson> sync_subscribe_command(Invocation& call) {
  auto runtime = sync_runtime_of(call);
  auto channel = call.channel("onEvent");
  auto subscribing = sync_subscribe(std::move(runtime), std::move(channel));
  co_await std::move(subscribing);
  co_return ojson(nullptr);
}

asio::awaitable<ojson> sync_now_command(Invocation& call) {
  auto running = sync_now(sync_runtime_of(call));
  co_return status_response(co_await std::move(running));
}

asio::awaitable<ojson> sync_log_command(Invocation& call) {
  auto reading = sync_log(sync_runtime_of(call));
  co_return co_await std::move(reading);
}

}  // namespace

std::shared_ptr<SyncRuntime> sync_runtime_of(Invocation& call) {
  auto runtime = call.app().states().try_get<SyncRuntime>();
  if (!runtime) throw AppError::other("sync is unavailable: no home or app data folder");
  return runtime;
}

asio::awaitable<SyncStatus> sync_state(std::shared_ptr<SyncRuntime> runtime) {
  auto engine = sync_engine_of(*runtime);
  auto refresh = refresh_sync_context(engine);
  // A changed context only queues a wake: the background loop does the probe and any automatic
  // run, and this answer does not wait for them.
  if (co_await std::move(refresh)) runtime->wake_sender.send(WakeReason::accountChanged);
  auto status = sync_status(engine);
  co_return co_await std::move(status);
}

asio::awaitable<void> sync_subscribe(std::shared_ptr<SyncRuntime> runtime, ChannelPtr channel) {
  auto engine = sync_engine_of(*runtime);
  // Fills the item cache, so that the status below is computed without reading files.
  auto warm = sync_status(engine);
  co_await std::move(warm);
  // The first state is computed, sent and the channel registered under the subscriber lock,
  // which the event sink also holds while it sends: no event can fall between the two.
  auto& subscribers = *runtime->subscribers;
  // Nothing is awaited while this lock is held, since a coroutine may resume on another thread
  // than the one that took it.
  std::lock_guard lock(subscribers.lock);
  const SyncEvent first =
      engine->with_state([](SyncEngineState& state) { return status_of_state(state); });
  if (!send_sync_event(first, channel)) throw AppError::other("the event channel is closed");
  auto& channels = subscribers.channels;
  // With 8 channels held, 8 - 7 = 1 goes from the front, so the push below brings the list back to
  // 8.
  if (channels.size() >= kMaxSyncSubscribers)
    channels.erase(channels.begin(), channels.end() - (kMaxSyncSubscribers - 1));
  channels.push_back(std::move(channel));
}

asio::awaitable<SyncStatus> sync_now(std::shared_ptr<SyncRuntime> runtime) {
  auto engine = sync_engine_of(*runtime);
  auto locking = engine->run_lock.lock();
  // Waits for a run in progress, then starts another. The guard lives until the status is read, so
  // no other run holding this lock can start in between.
  auto guard = co_await std::move(locking);
  auto run = sync_run(engine);
  // A failed run throws here, so the caller gets the error instead of a status.
  co_await std::move(run);
  auto status = sync_status(engine);
  co_return co_await std::move(status);
}

asio::awaitable<ojson> sync_log(std::shared_ptr<SyncRuntime> runtime) {
  auto engine = sync_engine_of(*runtime);
  auto refresh = refresh_sync_context(engine);
  co_await std::move(refresh);
  // The log is copied under the state lock and turned into JSON after its release.
  const auto entries = engine->with_state([](SyncEngineState& state) { return state.log; });
  co_return sync_log_entries_json(entries);
}

void register_sync_commands(CommandRegistry& registry) {
  registry.add(task_command("sync_state", answers("SyncStatus"), sync_state_command));
  registry.add(task_command("sync_subscribe", takes(channel_arg("onEvent")).sends("SyncEvent"),
                            sync_subscribe_command));
  registry.add(task_command("sync_now", answers("SyncStatus").changing(CallState::syncEngine),
                            sync_now_command));
  registry.add(task_command("sync_log", answers("SyncLogEntry[]"), sync_log_command));
}

}  // namespace pel
