// Waiting in a test for something another thread or process brings about.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace pel::test {

// Asks `condition` again every few milliseconds until it holds or `limit` has passed, and
// answers whether it held. The limit only bounds a failing test, so it is generous; a passing
// test returns as soon as the condition holds. An exception from `condition` passes through.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// Asks `measure` again every few milliseconds until it reaches `target`, for as long as it keeps
// growing: only a value that has not grown for `stall` fails the wait, however long the whole
// climb takes on a loaded machine.
bool wait_for_growth(const std::function<std::uintmax_t()>& measure, std::uintmax_t target,
                     std::chrono::milliseconds stall = std::chrono::seconds(20));

// Waits until `done` holds, for as long as `progress` keeps moving: only a value that has not
// changed for `stall` fails the wait, however long the whole wait takes on a loaded machine.
bool wait_while_moving(const std::function<bool()>& done,
                       const std::function<std::uintmax_t()>& progress,
                       std::chrono::milliseconds stall = std::chrono::seconds(20));

}  // namespace pel::test
