// A loaded machine's timing, on demand: a thread that hands work to the main loop is now and
// then held up right after, so the main loop runs that work before the thread goes on. What the
// thread still holds when it goes on is then let go of last, after the main thread is done.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pel::test {

// From here on every thread but the main one waits 0 to 3 ms after each g_idle_add_full.
void linger_after_posting_to_main();

// The same timing for one thread at one point, chosen by the test: the thread that arms it
// stands still right after it next hands work to the main loop, until the test lets it go.
class HoldAfterPosting {
 public:
  // On the thread to hold, before the call that posts.
  void arm();
  // Waits until the armed thread has posted and stands held; false when it did not in `limit`.
  bool wait_held(std::chrono::milliseconds limit);
  void release();

  // Called by the armed thread right after it posted.
  void hold_here();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

}  // namespace pel::test
