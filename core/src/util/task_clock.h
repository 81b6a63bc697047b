// The clock of a long-lived task's timers, injectable so that tests can move time by hand: a
// monotonic reading and one-shot timers that call back at a deadline unless dropped first.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>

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

// The steady clock, its timers on the shared runtime.
std::shared_ptr<TaskClock> steady_task_clock();

// Waits until the clock reaches `deadline`.
asio::awaitable<void> sleep_until(TaskClock& clock, TaskClock::Duration deadline);

}  // namespace pel
