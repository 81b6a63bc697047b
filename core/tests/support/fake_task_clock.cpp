/*
 * Keeps the armed timers in a map under one mutex and runs their callbacks on the thread that
 * calls advance, or call_at when the deadline has already come. Callbacks run with the mutex
 * released, because they may arm or cancel timers themselves.
 */
#include "support/fake_task_clock.h"

#include <algorithm>
#include <vector>

namespace pel::test {

class FakeTimer final : public TaskClock::Timer {
 public:
  FakeTimer(std::weak_ptr<FakeTaskClock> clock, std::uint64_t id)
      : clock_(std::move(clock)), id_(id) {}
  // The weak pointer lets a timer outlive its clock; there is then nothing left to cancel.
  ~FakeTimer() override {
    if (auto clock = clock_.lock()) clock->cancel(id_);
  }

 private:
  std::weak_ptr<FakeTaskClock> clock_;
  std::uint64_t id_;
};

TaskClock::Duration FakeTaskClock::now() const {
  std::lock_guard hold(lock_);
  return now_;
}

std::unique_ptr<TaskClock::Timer> FakeTaskClock::call_at(Duration deadline,
                                                         std::function<void()> fire) {
  std::uint64_t id = 0;
  {
    std::lock_guard hold(lock_);
    // A deadline equal to now counts as due and fires below without being armed. Its id stays 0,
    // which no armed timer has, so cancelling it erases nothing.
    if (deadline > now_) {
      id = ++next_id_;
      timers_.emplace(id, std::make_pair(deadline, std::move(fire)));
    }
  }
  armed_.notify_all();
  if (id == 0) fire();
  return std::make_unique<FakeTimer>(weak_from_this(), id);
}

void FakeTaskClock::cancel(std::uint64_t id) {
  std::lock_guard hold(lock_);
  timers_.erase(id);
}

void FakeTaskClock::advance(Duration step) {
  std::vector<std::pair<Duration, std::function<void()>>> due;
  {
    std::lock_guard hold(lock_);
    now_ += step;
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (it->second.first <= now_) {
        due.push_back(std::move(it->second));
        it = timers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The map yields timers in arming order, and the stable sort keeps that order for equal
  // deadlines: timers armed for 50, 20 and 50 fire as second, first, third.
  std::stable_sort(due.begin(), due.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  for (auto& [deadline, fire] : due) fire();
}

bool FakeTaskClock::wait_for_timer(Duration deadline, std::chrono::milliseconds limit) const {
  std::unique_lock hold(lock_);
  return armed_.wait_for(hold, limit, [&] {
    return std::any_of(timers_.begin(), timers_.end(),
                       [&](const auto& timer) { return timer.second.first == deadline; });
  });
}

std::string FakeTaskClock::armed() const {
  std::lock_guard hold(lock_);
  std::string text = "now " + std::to_string(now_.count()) + " ms; armed:";
  for (const auto& [id, timer] : timers_) text += " " + std::to_string(timer.first.count());
  return text;
}

}  // namespace pel::test
