#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "util/runtime.h"

namespace pel {
namespace {

asio::awaitable<std::string> joined_on_pool(std::string text) {
  auto job = [text] { return text + text; };
  co_return co_await run_blocking(std::move(job));
}

asio::awaitable<void> failing_job(bool app_error) {
  auto job = [app_error] {
    if (app_error) throw AppError::invalid("x");
    throw std::runtime_error("disk on fire");
  };
  co_await run_blocking(std::move(job));
}

TEST(RunBlocking, AnswersTheJobsValueAndPassesItsErrorsOn) {
  std::string long_text(200, 'a');  // beyond the small-string buffer: a double free would show
  for (int i = 0; i < 20; ++i) EXPECT_EQ(block_on(joined_on_pool(long_text)), long_text + long_text);

  try {
    block_on(failing_job(true));
    FAIL();
  } catch (const AppError& error) {
    EXPECT_EQ(error.message(), "invalid name: x");
  }
  try {
    block_on(failing_job(false));
    FAIL();
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), "other");
    EXPECT_EQ(error.message(), "background task failed: disk on fire");
  }
}

}  // namespace
}  // namespace pel
