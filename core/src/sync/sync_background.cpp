#include "sync/sync_background.h"

#include <algorithm>

#include "api/tokens.h"
#include "sync/api/vault_api.h"
#include "sync/sync_cycle.h"
#include "sync/sync_items.h"
#include "sync/sync_watchers.h"
#include "util/erased_handler.h"
#include "util/runtime.h"

namespace pel {

namespace {

struct Woken {
  std::optional<WakeReason> reason;
  bool tick = false;
  bool closed = false;
};

// The next wake, or the tick when it falls due first. A queued wake goes before a due tick;
// the tick then fires at the next wait.
asio::awaitable<Woken> next_wake(ChannelReceiver<WakeReason>& wakes, TaskClock& clock,
                                 TaskClock::Duration tick_at) {
  if (auto reason = wakes.try_receive()) co_return Woken{reason};
  if (clock.now() >= tick_at) co_return Woken{std::nullopt, true};
  auto first = std::make_shared<FirstOutcome<bool>>();
  // The timer is armed and dropped here. The initiation asks the receiver for news, then attaches
  // the waiter as its very last step: from then on the timer may resume this coroutine on another
  // thread, which frees the frame the initiation lives in, so nothing of it is read afterwards.
  // News that comes first is kept by `first` until the waiter is attached.
  auto timer = clock.call_at(tick_at, [first] { first->complete(true); });
  auto initiation = [first, &wakes](auto handler) {
    const std::shared_ptr<FirstOutcome<bool>> outcome = first;
    wakes.notify_ready([outcome] { outcome->complete(false); });
    outcome->attach(ErasedHandler<bool>(std::move(handler)));
  };
  const bool ticked = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(
      initiation, asio::use_awaitable);
  wakes.cancel_ready();
  timer.reset();
  if (ticked) co_return Woken{std::nullopt, true};
  auto reason = wakes.try_receive();
  if (!reason) co_return Woken{std::nullopt, false, true};
  co_return Woken{reason};
}

struct Drained {
  bool forced = false;
  bool account_changed = false;
};

// Takes every wake already queued; whether one of them asks for a forced run, and whether the
// account changed meanwhile (its probe must not be lost with the drained wake).
Drained drain_wakes(ChannelReceiver<WakeReason>& wakes) {
  Drained drained;
  while (auto reason = wakes.try_receive()) {
    drained.forced = drained.forced || *reason == WakeReason::forced;
    drained.account_changed = drained.account_changed || *reason == WakeReason::accountChanged;
  }
  return drained;
}

asio::awaitable<void> locked_run(std::shared_ptr<SyncEngine> engine) {
  auto locking = engine->run_lock.lock();
  auto guard = co_await std::move(locking);
  try {
    auto run = sync_run(engine);
    co_await std::move(run);
  } catch (const AppError&) {
    // Already in the activity log and the last error.
  }
}

void start_watchers(const std::weak_ptr<SyncRuntime>& runtime) {
  if (auto held = runtime.lock()) start_sync_watchers(*held);
}

// The early repeat of a vault probe that could not reach the service.
struct ProbeRetry {
  std::optional<TaskClock::Duration> due;
  TaskClock::Duration delay = kProbeRetryFirst;
};

// Probes, then schedules the early repeat (each one further off) or clears it.
asio::awaitable<void> probe_and_schedule(std::shared_ptr<SyncEngine> engine, const TaskClock& clock,
                                         ProbeRetry& retry) {
  auto probe = probe_remote_vault(engine);
  if (!co_await std::move(probe)) {
    retry = ProbeRetry{};
    co_return;
  }
  retry.due = clock.now() + retry.delay;
  retry.delay = std::min<TaskClock::Duration>(retry.delay * 2, kSyncTickPeriod);
}

}  // namespace

asio::awaitable<bool> probe_remote_vault(std::shared_ptr<SyncEngine> engine) {
  auto refresh = refresh_sync_context(engine);
  co_await std::move(refresh);
  const auto user = engine->with_state([](SyncEngineState& state) -> std::optional<std::string> {
    if (!state.user_id || state.has_header || state.probed) return std::nullopt;
    return state.user_id;
  });
  if (!user) co_return false;
  auto locking = engine->run_lock.lock();
  auto guard = co_await std::move(locking);
  std::optional<VaultHeader> header;
  try {
    auto fetch = fetch_vault_header(*engine->api);
    header = co_await std::move(fetch);
  } catch (const AppError& error) {
    // Asked again by the background task: soon when the service was out of reach, else on
    // the next tick or account change.
    co_return error.kind() == "network" || error.kind() == "serviceUnavailable";
  }
  if (header) {
    auto store = [engine, user, header] {
      try {
        // Only into the files of the user it was asked for, and only while that user is
        // loaded: the save also shows the header in the engine state.
        if (current_user_id(*engine) != user) return;
        const auto dir = sync_user_dir(engine->app_data, *user);
        auto state = read_state_file_or_default(*engine, dir);
        set_vault_header(state, *header);
        save_state_file(*engine, dir, state);
      } catch (const AppError&) {
      }
    };
    co_await run_blocking(std::move(store));
  }
  engine->with_state([&](SyncEngineState& state) {
    if (state.user_id == user) state.probed = true;
  });
  auto emit = emit_sync_state(engine);
  co_await std::move(emit);
  co_return false;
}

asio::awaitable<void> sync_run_if_auto(std::shared_ptr<SyncEngine> engine) {
  auto refresh = refresh_sync_context(engine);
  co_await std::move(refresh);
  const bool due = engine->with_state(
      [](SyncEngineState& state) { return state.unlocked.has_value() && state.auto_sync; });
  if (!due) co_return;
  auto run = locked_run(engine);
  co_await std::move(run);
}

asio::awaitable<void> sync_run_unlocked(std::shared_ptr<SyncEngine> engine) {
  const bool unlocked =
      engine->with_state([](SyncEngineState& state) { return state.unlocked.has_value(); });
  if (!unlocked) co_return;
  auto run = locked_run(engine);
  co_await std::move(run);
}

asio::awaitable<void> sync_watch_loop(std::weak_ptr<SyncRuntime> runtime,
                                      ChannelReceiver<WakeReason> wakes) {
  std::shared_ptr<SyncEngine> engine;
  std::shared_ptr<TaskClock> clock;
  {
    auto held = runtime.lock();
    if (!held || !held->engine) co_return;
    engine = held->engine;
    clock = held->clock;
  }
  ProbeRetry retry;
  auto refresh = refresh_sync_context(engine);
  co_await std::move(refresh);
  auto probe = probe_and_schedule(engine, *clock, retry);
  co_await std::move(probe);
  auto emit = emit_sync_state(engine);
  co_await std::move(emit);
  start_watchers(runtime);
  auto first = sync_run_if_auto(engine);
  co_await std::move(first);

  auto tick_at = clock->now() + kSyncTickPeriod;
  for (;;) {
    const auto due = retry.due ? std::min(tick_at, *retry.due) : tick_at;
    auto wait = next_wake(wakes, *clock, due);
    const Woken woken = co_await std::move(wait);
    if (woken.closed) co_return;
    if (woken.tick && clock->now() < tick_at) {
      // Only the probe's early repeat fell due.
      auto again = probe_and_schedule(engine, *clock, retry);
      co_await std::move(again);
    } else if (woken.tick) {
      // A late tick fires once; the next one is a period after it.
      tick_at = clock->now() + kSyncTickPeriod;
      auto reload = refresh_sync_context(engine);
      if (co_await std::move(reload)) {
        auto changed = emit_sync_state(engine);
        co_await std::move(changed);
      }
      auto tick_probe = probe_and_schedule(engine, *clock, retry);
      co_await std::move(tick_probe);
      auto run = sync_run_if_auto(engine);
      co_await std::move(run);
    } else {
      const WakeReason reason = *woken.reason;
      if (reason == WakeReason::localChange) {
        auto settle = sleep_until(*clock, clock->now() + kLocalChangeSettle);
        co_await std::move(settle);
      }
      // A local change drains after its pause, a folder change at once; a forced wake among
      // the drained ones forces the run.
      const bool drains = reason == WakeReason::localChange || reason == WakeReason::fileChanged;
      const Drained drained = drains ? drain_wakes(wakes) : Drained{};
      if (reason == WakeReason::accountChanged || drained.account_changed) {
        // Another user (or the same one again) starts from the first delay.
        retry = ProbeRetry{};
        auto account_probe = probe_and_schedule(engine, *clock, retry);
        co_await std::move(account_probe);
      }
      if (reason == WakeReason::forced || drained.forced) {
        auto run = sync_run_unlocked(engine);
        co_await std::move(run);
      } else {
        auto run = sync_run_if_auto(engine);
        co_await std::move(run);
      }
    }
    start_watchers(runtime);
  }
}

}  // namespace pel
