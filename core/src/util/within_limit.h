// A task with a time limit that covers all of it: the task runs on its own, and when the limit
// passes first its cancel flag is set (it stops its transfers) and it is left to end by itself.
#pragma once

#include <asio/this_coro.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "util/cancel_flag.h"
#include "util/runtime.h"
#include "util/settle.h"
#include "util/wakeup.h"

namespace pel {

namespace detail {

template <class T>
struct LimitedOutcome {
  std::mutex lock;
  std::optional<Settled<T>> settled;
};

template <class T>
asio::awaitable<void> run_to_outcome(asio::awaitable<T> task,
                                     std::shared_ptr<LimitedOutcome<T>> outcome,
                                     std::shared_ptr<Wakeup> wakeup) {
  auto settled = co_await settle(std::move(task));
  {
    std::lock_guard lock(outcome->lock);
    outcome->settled = std::move(settled);
  }
  wakeup->notify();
}

}  // namespace detail

// How `task` ended, or nothing when `limit` passed first (then `cancel` is set). The task must
// own (or share) everything it uses, since it may outlive the caller.
template <class T>
asio::awaitable<std::optional<Settled<T>>> within_limit(asio::awaitable<T> task, CancelFlag cancel,
                                                        std::chrono::milliseconds limit) {
  auto outcome = std::make_shared<detail::LimitedOutcome<T>>();
  auto wakeup = std::make_shared<Wakeup>();
  spawn_detached(detail::run_to_outcome(std::move(task), outcome, wakeup));
  auto executor = co_await asio::this_coro::executor;
  WakeTimer timer(executor, wakeup);
  timer.set(WakeTimer::Clock::now() + limit);
  while (true) {
    {
      std::lock_guard lock(outcome->lock);
      if (outcome->settled) co_return std::move(outcome->settled);
    }
    if (timer.due()) break;
    co_await wakeup->wait();
  }
  cancel.cancel();
  co_return std::nullopt;
}

}  // namespace pel
