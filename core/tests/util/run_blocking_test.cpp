#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "util/app_error.h"
#include "util/runtime.h"

namespace pel {
namespace {

// A job's value, its AppError and any other escaping exception each come back to the awaiter.
TEST(RunBlocking, HandsBackTheJobsOutcome) {
  std::string big(100, 'x');  // owned captures must survive the trip through the pool
  auto value_job = [big] { return big + "!"; };
  EXPECT_EQ(block_on(run_blocking(std::move(value_job))), std::string(100, 'x') + "!");

  std::thread::id job_thread;
  auto void_job = [&job_thread] { job_thread = std::this_thread::get_id(); };
  block_on(run_blocking(std::move(void_job)));
  EXPECT_NE(job_thread, std::this_thread::get_id());

  auto app_error_job = []() -> int { throw AppError::other("as thrown"); };
  try {
    block_on(run_blocking(std::move(app_error_job)));
    ADD_FAILURE() << "no error";
  } catch (const AppError& error) {
    EXPECT_EQ(error.message(), "as thrown");
  }

  auto escaping_job = []() -> int { throw std::runtime_error("boom"); };
  try {
    block_on(run_blocking(std::move(escaping_job)));
    ADD_FAILURE() << "no error";
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), "other");
    EXPECT_EQ(error.message(), "background task failed: boom");
  }
}

}  // namespace
}  // namespace pel
