/*
 * Polls every 5 ms on the caller's thread, measuring time with the steady clock so that changes to
 * the system clock cannot shorten or stretch a wait.
 */
#include "support/wait.h"

#include <thread>

namespace pel::test {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // The deadline is checked only after the condition has failed, so even a zero limit asks once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool wait_for_growth(const std::function<std::uintmax_t()>& measure, std::uintmax_t target,
                     std::chrono::milliseconds stall) {
  std::uintmax_t last = measure();
  auto grew = std::chrono::steady_clock::now();
  while (last < target) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto now = std::chrono::steady_clock::now();
    const std::uintmax_t value = measure();
    // Only a new maximum restarts the stall timer: after 10, a dip to 8 and a return to 10 count
    // as no growth.
    if (value > last) {
      last = value;
      grew = now;
    } else if (now - grew >= stall) {
      return false;
    }
  }
  return true;
}

bool wait_while_moving(const std::function<bool()>& done,
                       const std::function<std::uintmax_t()>& progress,
                       std::chrono::milliseconds stall) {
  std::uintmax_t last = progress();
  auto moved = std::chrono::steady_clock::now();
  while (!done()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto now = std::chrono::steady_clock::now();
    const std::uintmax_t value = progress();
    // Any change restarts the timer here, a decrease included.
    if (value != last) {
      last = value;
      moved = now;
    } else if (now - moved >= stall) {
      // Asks once more, since the work may have finished after the loop's last check.
      return done();
    }
  }
  return true;
}

}  // namespace pel::test
