// Waiting in a test for something another thread or process brings about.
#pragma once

#include <chrono>
#include <functional>

namespace pel::test {

// Asks `condition` again every few milliseconds until it holds or `limit` has passed, and
// answers whether it held. The limit only bounds a failing test, so it is generous; a passing
// test returns as soon as the condition holds. An exception from `condition` passes through.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace pel::test
