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
  co_return;
}

TEST(Settle, GivesTheValueOrTheFailureAndNeverThrows) {
  auto settled = block_on([]() -> asio::awaitable<std::pair<Settled<int>, Settled<int>>> {
    auto good = answer(false);
    auto bad = answer(true);
    auto first = co_await settle(std::move(good));
    auto second = co_await settle(std::move(bad));
    co_return std::make_pair(std::move(first), std::move(second));
  }());
  EXPECT_FALSE(settled.first.failed());
  EXPECT_EQ(settled.first.failure(), nullptr);
  EXPECT_EQ(settled.first.take(), 42);
  EXPECT_TRUE(settled.second.failed());
  EXPECT_THROW(settled.second.take(), std::runtime_error);

  auto done = block_on([]() -> asio::awaitable<std::pair<Settled<void>, Settled<void>>> {
    auto good = act(false);
    auto bad = act(true);
    auto first = co_await settle(std::move(good));
    auto second = co_await settle(std::move(bad));
    co_return std::make_pair(std::move(first), std::move(second));
  }());
  EXPECT_NO_THROW(done.first.take());
  EXPECT_THROW(done.second.take(), AppError);
}

}  // namespace
}  // namespace pel
