/*
 * Backs the task clock with std::chrono::steady_clock and Asio timers on the shared runtime, and
 * lets a coroutine await a deadline. sleep_until arms its timer first and attaches its waiter
 * second; a shared FirstOutcome joins the two, so a deadline that passes in between is not lost.
 */
#include "util/task_clock.h"

#include <asio/steady_timer.hpp>

#include "util/erased_handler.h"
#include "util/runtime.h"

namespace pel {

namespace {

class SteadyTimer final : public TaskClock::Timer {
 public:
  explicit SteadyTimer(std::shared_ptr<asio::steady_timer> timer) : timer_(std::move(timer)) {}
  // A wait still pending then completes with an error, which makes the handler in call_at skip
  // `fire`.
  ~SteadyTimer() override { timer_->cancel(); }

 private:
  std::shared_ptr<asio::steady_timer> timer_;
};

class SteadyClock final : public TaskClock {
 public:
  Duration now() const override {
    return std::chrono::duration_cast<Duration>(
        std::chrono::steady_clock::now().time_since_epoch());
  }

  std::unique_ptr<Timer> call_at(Duration deadline, std::function<void()> fire) override {
    auto timer = std::make_shared<asio::steady_timer>(
        Runtime::instance().executor(), std::chrono::steady_clock::time_point(deadline));
    // The handler holds the timer as well, so the Asio object outlives a dropped SteadyTimer until
    // its wait has completed.
    timer->async_wait([timer, fire = std::move(fire)](const std::error_code& error) {
      if (!error) fire();
    });
    return std::make_unique<SteadyTimer>(std::move(timer));
  }
};

}  // namespace

std::shared_ptr<TaskClock> steady_task_clock() {
  static const auto clock = std::make_shared<SteadyClock>();
  return clock;
}

asio::awaitable<void> sleep_until(TaskClock& clock, TaskClock::Duration deadline) {
  // Shared with the timer's callback, which may still hold it after this frame has gone.
  auto fired = std::make_shared<FirstOutcome<bool>>();
  // Armed here, not in the initiation, so that it is dropped here too whatever happens.
  auto timer = clock.call_at(deadline, [fired] { fired->complete(true); });
  auto initiation = [fired](auto handler) {
    fired->attach(ErasedHandler<bool>(std::move(handler)));
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(initiation,
                                                                           asio::use_awaitable);
}

}  // namespace pel
