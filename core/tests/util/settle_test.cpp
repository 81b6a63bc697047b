/*
 * Checks that settle() turns the outcome of a task into a Settled object: awaiting it does not
 * throw, and a stored failure surfaces when take() is called. One helper runs a succeeding and a
 * failing task, for a result type and for void.
 */
#include "util/settle.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "util/runtime.h"

namespace pel {
namespace {

asio::awaitable<int> answer(bool fail) {
  if (fail) throw std::runtime_error("no answer");
  co_return 42;
}

asio::awaitable<void> act(bool fail) {
  if (fail) throw AppError::cancelled();
  // This co_return makes act a coroutine. Without it the throw would leave at the call itself,
  // before settle had a task to await.
  co_return;
}

// Settles a task that succeeds and one that fails, in that order.
template <class T>
std::pair<Settled<T>, Settled<T>> settle_both(asio::awaitable<T> good, asio::awaitable<T> bad) {
  // The tasks are passed as parameters, not captured, so they move into the coroutine's own frame
  // and do not depend on the lambda object.
  return block_on([](asio::awaitable<T> good,
                     asio::awaitable<T> bad) -> asio::awaitable<std::pair<Settled<T>, Settled<T>>> {
    auto first = co_await settle(std::move(good));
    auto second = co_await settle(std::move(bad));
    co_return std::make_pair(std::move(first), std::move(second));
  }(std::move(good), std::move(bad)));
}

TEST(Settle, GivesTheValueOrTheFailureAndNeverThrows) {
  auto settled = settle_both(answer(false), answer(true));
  EXPECT_FALSE(settled.first.failed());
  EXPECT_EQ(settled.first.failure(), nullptr);
  EXPECT_EQ(settled.first.take(), 42);
  EXPECT_TRUE(settled.second.failed());
  // take() rethrows the exception in its original type; a std::runtime_error is not turned into an
  // AppError as run_blocking does.
  EXPECT_THROW(settled.second.take(), std::runtime_error);

  auto done = settle_both(act(false), act(true));
  EXPECT_NO_THROW(done.first.take());
  EXPECT_THROW(done.second.take(), AppError);
}

}  // namespace
}  // namespace pel
