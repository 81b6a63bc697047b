// The clock of a long-lived task's timers, injectable so that tests can move time by hand: a
// monotonic reading and one-shot timers that call back at a deadline unless dropped first.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "util/erased_handler.h"

namespace pel {

class TaskClock {
 public:
  using Duration = std::chrono::milliseconds;

  // A started timer; dropping it cancels the call if it has not been made.
  class Timer {
   public:
    virtual ~Timer() = default;
  };

  virtual ~TaskClock() = default;
  // Time since an arbitrary start; never goes back.
  virtual Duration now() const = 0;
  // Calls `fire` once on some thread at `deadline` (soon when it has passed) unless the timer
  // was dropped first. `fire` must only hand the news on.
  virtual std::unique_ptr<Timer> call_at(Duration deadline, std::function<void()> fire) = 0;
};

// The outcome of a wait that is started before its waiter suspends (a timer armed in the
// coroutine's own body, so that it can always be dropped there): the first `complete` wins, and
// the waiter attached by `attach` hears of it whichever of the two comes first.
template <class T>
class FirstOutcome {
 public:
  // Both hand the outcome on only once the lock is released: the waiter may resume on another
  // thread at once and free the frame that holds this object.
  void complete(T value) {
    ErasedHandler<T> waiter;
    {
      std::lock_guard lock(lock_);
      if (outcome_) return;
      outcome_ = value;
      waiter = std::exchange(waiter_, {});
    }
    if (waiter) waiter(std::move(value));
  }
  void attach(ErasedHandler<T> waiter) {
    std::optional<T> outcome;
    {
      std::lock_guard lock(lock_);
      if (outcome_) {
        outcome = outcome_;
      } else {
        waiter_ = std::move(waiter);
      }
    }
    if (outcome) waiter(std::move(*outcome));
  }

 private:
  std::mutex lock_;
  std::optional<T> outcome_;
  ErasedHandler<T> waiter_;
};

// The steady clock, its timers on the shared runtime.
std::shared_ptr<TaskClock> steady_task_clock();

// Waits until the clock reaches `deadline`.
asio::awaitable<void> sleep_until(TaskClock& clock, TaskClock::Duration deadline);

}  // namespace pel
