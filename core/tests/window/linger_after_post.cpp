#include "window/linger_after_post.h"

#include <dlfcn.h>
#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <utility>

namespace pel::test {
namespace {
std::atomic<bool> lingering{false};
thread_local HoldAfterPosting* armed = nullptr;
}  // namespace

void linger_after_posting_to_main() {
  lingering = true;
}

void HoldAfterPosting::arm() {
  armed = this;
}

bool HoldAfterPosting::wait_held(std::chrono::milliseconds limit) {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, limit, [this] { return held_; });
}

void HoldAfterPosting::release() {
  std::lock_guard guard(lock_);
  released_ = true;
  changed_.notify_all();
}

void HoldAfterPosting::hold_here() {
  std::unique_lock guard(lock_);
  held_ = true;
  changed_.notify_all();
  // Bounded, so a test that fails before it lets go still ends.
  changed_.wait_for(guard, std::chrono::seconds(60), [this] { return released_; });
}

}  // namespace pel::test

// Takes the place of GLib's own for the whole program (the program's calls and the libraries'
// alike), and hands every call on to it.
extern "C" guint g_idle_add_full(gint priority, GSourceFunc function, gpointer data,
                                 GDestroyNotify notify) {
  using Real = guint (*)(gint, GSourceFunc, gpointer, GDestroyNotify);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "g_idle_add_full"));
  guint id = real(priority, function, data, notify);
  if (auto* hold = std::exchange(pel::test::armed, nullptr)) hold->hold_here();
  if (pel::test::lingering && syscall(SYS_gettid) != getpid()) {
    thread_local std::minstd_rand pick(static_cast<unsigned>(syscall(SYS_gettid)));
    std::this_thread::sleep_for(std::chrono::microseconds(pick() % 3000));
  }
  return id;
}
