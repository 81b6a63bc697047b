// A task clock whose time moves only when a test moves it, and which tells the test when the
// task under test has armed a timer (that is, when it waits).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "util/task_clock.h"

namespace pel::test {

class FakeTaskClock : public TaskClock, public std::enable_shared_from_this<FakeTaskClock> {
 public:
  Duration now() const override;
  std::unique_ptr<Timer> call_at(Duration deadline, std::function<void()> fire) override;

  // Moves time on by `step`, firing every timer that falls due, earliest first.
  void advance(Duration step);
  // Waits until a timer for `deadline` is armed; false when `limit` passes first.
  bool wait_for_timer(Duration deadline,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // The deadlines armed now, for failure messages.
  std::string armed() const;

 private:
  friend class FakeTimer;
  void cancel(std::uint64_t id);

  mutable std::mutex lock_;
  mutable std::condition_variable armed_;
  Duration now_{0};
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::pair<Duration, std::function<void()>>> timers_;
};

}  // namespace pel::test
