// Work a process should let finish before it ends: each piece holds a count from its start to
// its end, on every path, and the process waits (within a limit) until none is left.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace pel {

class WorkInFlight {
 public:
  // Held for as long as one piece of work runs.
  class Hold {
   public:
    explicit Hold(WorkInFlight& work) : work_(&work) {
      std::lock_guard hold(work_->lock_);
      ++work_->count_;
    }
    ~Hold() {
      if (!work_) return;
      std::lock_guard hold(work_->lock_);
      if (--work_->count_ == 0) work_->settled_.notify_all();
    }
    Hold(Hold&& other) noexcept : work_(other.work_) { other.work_ = nullptr; }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;

   private:
    WorkInFlight* work_;
  };

  // True when none is left, waiting at most `limit` for that.
  bool wait_for_none(std::chrono::milliseconds limit) {
    std::unique_lock hold(lock_);
    return settled_.wait_for(hold, limit, [&] { return count_ == 0; });
  }

 private:
  std::mutex lock_;
  std::condition_variable settled_;
  std::size_t count_ = 0;
};

}  // namespace pel
