/*
 * Runs blocking jobs from coroutines and checks what reaches the awaiter: the value, an AppError
 * as it was thrown, or another failure wrapped in an AppError. Later tests check timing: a started
 * job finishes without its awaiter, and two jobs can overlap. They use promises and futures as
 * handshakes, with ten-second limits on the waits for a job to finish or meet its peer.
 */
#include "util/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace pel {
namespace {

using namespace std::chrono_literals;

// The job reports its own thread id next to its value, so a single round trip shows both that the
// result arrives and that the work left the calling thread.
TEST(RunBlocking, GivesTheJobsValueFromAnotherThread) {
  const auto caller = std::this_thread::get_id();
  auto [value, job_thread] = block_on([]() -> asio::awaitable<std::pair<int, std::thread::id>> {
    co_return co_await run_blocking([] { return std::make_pair(42, std::this_thread::get_id()); });
  }());
  EXPECT_EQ(value, 42);
  EXPECT_NE(job_thread, caller);

  bool ran = false;
  // A coroutine lambda reads its captures through the closure object, here a temporary that lives
  // until the end of the full expression. block_on waits inside that expression, so the reference
  // to ran is still reachable when the job writes it.
  block_on([&]() -> asio::awaitable<void> { co_await run_blocking([&] { ran = true; }); }());
  EXPECT_TRUE(ran);
}

TEST(RunBlocking, PassesAppErrorsOnAndTurnsOtherFailuresIntoBackgroundTaskFailed) {
  struct Case {
    const char* label;
    std::function<void()> job;
    ErrorVariant variant;
    const char* kind;
    // Null means the text is not compared in full. For the "other" variant the prefix is still
    // checked; for the io case only variant and kind are.
    const char* message;
  };
  const Case cases[] = {
      {"an AppError stays itself", [] { throw AppError::host_key_changed("h", "a", "b", "k", 3); },
       ErrorVariant::hostKeyChanged, "hostKeyChanged",
       "host key for h changed: recorded a (k:3), server sent b"},
      {"an io error keeps its kind", [] { throw AppError::io_errno("/x", ENOENT); },
       ErrorVariant::io, "notFound", nullptr},
      {"a standard exception", [] { throw std::runtime_error("disk on fire"); },
       ErrorVariant::other, "other", "background task failed: disk on fire"},
      {"a bad allocation", [] { throw std::bad_alloc(); }, ErrorVariant::other, "other",
       "background task failed: std::bad_alloc"},
      {"something that is not an exception", [] { throw 42; }, ErrorVariant::other, "other",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      block_on([&]() -> asio::awaitable<void> { co_await run_blocking(c.job); }());
      // Reached only when nothing was thrown. ADD_FAILURE records the failure without throwing, so
      // the catch below does not see it.
      ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
      EXPECT_EQ(e.variant(), c.variant);
      EXPECT_EQ(e.kind(), c.kind);
      if (c.message) {
        EXPECT_EQ(e.message(), c.message);
      } else if (c.variant == ErrorVariant::other) {
        // With a start position of 0, rfind can match only at the very beginning, so a result of 0
        // means the message starts with the prefix.
        EXPECT_EQ(e.message().rfind("background task failed: ", 0), 0u) << e.message();
      }
    }
  }
  if (HasFailure()) return;
  // An http error keeps its record fields through the pool.
  try {
    block_on([]() -> asio::awaitable<int> {
      co_return co_await run_blocking([]() -> int { throw AppError::http(418, "X", "Y"); });
    }());
  } catch (const AppError& e) {
    EXPECT_EQ(e.to_json()["status"], 418);
  }
}

TEST(RunBlocking, AStartedJobRunsToItsEndWhileItsAwaiterIsAbandoned) {
  // The awaiting coroutine lives on an io_context of its own that nobody runs while the job is
  // busy: the job must finish anyway, and the awaiter learns of it only when it runs again.
  asio::io_context caller;
  // started tells the test that the job is running, release holds the job until the test lets it
  // go on, and finished reports its end.
  std::promise<void> started, release, finished;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> resumed{false};
  asio::co_spawn(
      caller,
      [&]() -> asio::awaitable<void> {
        co_await run_blocking([&] {
          started.set_value();
          released.wait();
          std::this_thread::sleep_for(20ms);
          finished.set_value();
        });
        resumed = true;
      },
      asio::detached);
  // The coroutine reaches run_blocking only while caller is being run, so the loop drives it in 1
  // ms slices until the job has signalled its start. The job then blocks on released, so it cannot
  // finish before the test has stopped caller.
  auto started_future = started.get_future();
  while (started_future.wait_for(0s) != std::future_status::ready) caller.run_for(1ms);
  caller.stop();

  release.set_value();
  // The job finishes although nothing runs caller. resumed must still be false, since the code
  // after the co_await can continue only on that context.
  EXPECT_EQ(finished.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(resumed);

  // A stopped io_context runs no handlers until restart() is called; without this line run_for
  // would return at once and resumed would stay false until the deadline.
  caller.restart();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!resumed && std::chrono::steady_clock::now() < deadline) caller.run_for(10ms);
  EXPECT_TRUE(resumed);
}

TEST(RunBlocking, JobsRunSideBySide) {
  // Two jobs that each wait for the other prove the pool runs more than one at a time.
  std::promise<void> first_in, second_in;
  std::shared_future<void> first = first_in.get_future().share();
  std::shared_future<void> second = second_in.get_future().share();
  // Announces its own arrival before waiting for the peer; the other order would make both jobs
  // wait until the timeout. If only one job could run at a time, the first would give up after 10
  // s and return false, so the test would fail instead of hanging.
  auto meet = [](std::promise<void>& arrived, std::shared_future<void> peer) {
    arrived.set_value();
    return peer.wait_for(10s) == std::future_status::ready;
  };
  std::promise<bool> first_met, second_met;
  // Both coroutines are spawned before either result is awaited. Using block_on for the first
  // would hold back the second, and the two jobs could not meet.
  asio::co_spawn(
      Runtime::instance().executor(),
      [&]() -> asio::awaitable<void> {
        first_met.set_value(co_await run_blocking([&] { return meet(first_in, second); }));
      },
      asio::detached);
  asio::co_spawn(
      Runtime::instance().executor(),
      [&]() -> asio::awaitable<void> {
        second_met.set_value(co_await run_blocking([&] { return meet(second_in, first); }));
      },
      asio::detached);
  EXPECT_TRUE(first_met.get_future().get());
  EXPECT_TRUE(second_met.get_future().get());
}

}  // namespace
}  // namespace pel
