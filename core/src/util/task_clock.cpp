#include "util/task_clock.h"

#include <asio/steady_timer.hpp>
#include <mutex>

#include "util/erased_handler.h"
#include "util/runtime.h"

namespace pel {

namespace {

class SteadyTimer final : public TaskClock::Timer {
 public:
  explicit SteadyTimer(std::shared_ptr<asio::steady_timer> timer) : timer_(std::move(timer)) {}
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
  std::unique_ptr<TaskClock::Timer> timer;
  auto initiation = [&](auto handler) {
    ErasedHandler<> done(std::move(handler));
    timer = clock.call_at(deadline, [done] { done(); });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(initiation,
                                                                       asio::use_awaitable);
}

}  // namespace pel
