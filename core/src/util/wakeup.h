// A wake-up call for one waiting task. The task's sources (timers, sockets, blocking jobs, a
// cancel signal) keep their own results and notify the task from any thread; after each wake-up
// the task looks at its sources itself, in the order it chooses. A notification that arrives
// while the task is not waiting is kept, so none is lost between two waits.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "util/erased_handler.h"

namespace pel {

class Wakeup {
 public:
  // Wakes the waiting task, or the next wait when none is waiting.
  void notify() {
    ErasedHandler<> waiter;
    {
      std::lock_guard lock(lock_);
      waiter = std::exchange(waiter_, {});
      if (!waiter) pending_ = true;
    }
    if (waiter) waiter();
  }

  // Completes at the next notification (at once when one came since the last wait). One task
  // waits at a time.
  asio::awaitable<void> wait() {
    auto initiation = [this](auto handler) {
      ErasedHandler<> waiting(std::move(handler));
      {
        std::lock_guard lock(lock_);
        if (!std::exchange(pending_, false)) {
          waiter_ = std::move(waiting);
          return;
        }
      }
      // Only once the lock is released: the resumed task may drop the last hold on this object.
      waiting();
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(initiation,
                                                                         asio::use_awaitable);
  }

 private:
  std::mutex lock_;
  bool pending_ = false;
  ErasedHandler<> waiter_;
};

// A timer that notifies a Wakeup when its time comes. Whether the time has come is read from
// the clock (`due`), so a notification left over from an earlier setting does no harm.
class WakeTimer {
 public:
  using Clock = std::chrono::steady_clock;

  WakeTimer(const asio::any_io_executor& executor, std::shared_ptr<Wakeup> wakeup)
      : timer_(executor), wakeup_(std::move(wakeup)) {}

  // Replaces any earlier setting.
  void set(Clock::time_point at) {
    at_ = at;
    timer_.expires_at(at);
    timer_.async_wait([wakeup = wakeup_](const std::error_code& error) {
      if (!error) wakeup->notify();
    });
  }

  bool due() const { return Clock::now() >= at_; }
  Clock::time_point at() const { return at_; }

 private:
  asio::steady_timer timer_;
  std::shared_ptr<Wakeup> wakeup_;
  Clock::time_point at_ = Clock::time_point::max();
};

}  // namespace pel
