#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "util/runtime.h"

namespace pel {
namespace {

// The awaiting side copies the completion handler into the pool job; this once recursed
// without end. The job's result and its AppError must reach the coroutine unchanged.
TEST(RunBlocking, HandsTheJobsOutcomeBackToTheAwaitingCoroutine) {
  auto joined = block_on([]() -> asio::awaitable<std::string> {
    std::string text = "abc";
    auto job = [text] { return text + "d"; };
    co_return co_await run_blocking(std::move(job));
  }());
  EXPECT_EQ(joined, "abcd");

  struct Case {
    std::function<void()> job;
    std::string kind;
    std::string message;
  } cases[] = {
      {[] { throw AppError::invalid("x"); }, "invalidName", "invalid name: x"},
      {[] { throw std::runtime_error("boom"); }, "other", "background task failed: boom"},
  };
  for (const auto& c : cases) {
    auto failure = block_on([job = c.job]() -> asio::awaitable<std::string> {
      try {
        auto copy = job;
        co_await run_blocking(std::move(copy));
      } catch (const AppError& error) {
        co_return std::string(error.kind()) + "|" + error.message();
      }
      co_return "no failure";
    }());
    EXPECT_EQ(failure, c.kind + "|" + c.message);
  }
}

}  // namespace
}  // namespace pel
