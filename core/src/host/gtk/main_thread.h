// Work handed to the GTK main thread. The main thread itself never waits for other threads; a
// worker may wait for the main thread, bounded so a stopped loop cannot hang it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pel::gtk {

bool on_main_thread();

// Runs `work` on the main thread at its next pass (never within the call, even when called
// there).
void post_to_main(std::function<void()> work);

// Runs `work` on the main thread and gives its result: at once when already there, else waits
// for it; nothing when the main loop did not run it in time. Work its caller stopped waiting
// for is not run at all: the caller has already reported it as not done. The posted job owns
// the work and lets go of it on the main thread, and of the result too when the caller takes
// none, so the window's objects that either holds are never released on the waiting thread.
template <class T>
std::optional<T> call_on_main(std::function<T()> work,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  if (on_main_thread()) return work();
  struct Call {
    std::mutex lock;
    std::condition_variable answered;
    std::function<T()> work;
    std::optional<T> result;
    bool given_up = false;
  };
  auto call = std::make_shared<Call>();
  call->work = std::move(work);
  post_to_main([call] {
    std::unique_lock guard(call->lock);
    // Let go of here, whether it runs or not.
    auto work = std::move(call->work);
    if (call->given_up) return;
    guard.unlock();
    std::optional<T> result(work());
    guard.lock();
    if (call->given_up) return;
    call->result = std::move(result);
    call->answered.notify_one();
  });
  std::unique_lock guard(call->lock);
  if (!call->answered.wait_for(guard, timeout, [&] { return call->result.has_value(); })) {
    call->given_up = true;
    return std::nullopt;
  }
  std::optional<T> taken = std::move(call->result);
  call->result.reset();
  return taken;
}

}  // namespace pel::gtk
