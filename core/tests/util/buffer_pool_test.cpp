#include "util/buffer_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace pel {
namespace {

constexpr std::size_t kLarge = 256 * 1024;

TEST(BufferPoolTest, GivenBackBufferIsHandedOutAgainWithoutFreshMemory) {
  BufferPool pool(64 * 1024, 4);
  std::string first = pool.take(kLarge);
  ASSERT_GE(first.capacity(), kLarge);
  first.assign(kLarge, 'x');
  const char* storage = first.data();
  pool.give(std::move(first));
  std::string again = pool.take(kLarge);
  EXPECT_EQ(again.data(), storage);
  // A smaller request takes the same buffer.
  pool.give(std::move(again));
  std::string smaller = pool.take(1000 * 100);
  EXPECT_EQ(smaller.data(), storage);
  // A larger one takes the kept buffer too and grows it: the pool is left empty, and the grown
  // buffer still holds what the kept one held (a fresh buffer would be empty).
  pool.give(std::move(smaller));
  ASSERT_EQ(pool.kept(), 1u);
  std::string grown = pool.take(2 * kLarge);
  EXPECT_EQ(pool.kept(), 0u);
  EXPECT_GE(grown.capacity(), 2 * kLarge);
  EXPECT_EQ(grown, std::string(kLarge, 'x'));
}

TEST(BufferPoolTest, KeepsNoMoreThanItsBoundNorSmallBuffers) {
  struct Case {
    const char* name;
    std::size_t given_capacity;
    std::size_t given_count;
    std::size_t expected_kept;
  } cases[] = {
      {"large buffers up to the bound", kLarge, 3, 3},
      {"large buffers beyond the bound", kLarge, 9, 4},
      {"buffers below the pooled size", 1024, 3, 0},
  };
  for (const auto& c : cases) {
    BufferPool pool(64 * 1024, 4);
    for (std::size_t i = 0; i < c.given_count; ++i) {
      std::string buffer;
      buffer.reserve(c.given_capacity);
      pool.give(std::move(buffer));
    }
    EXPECT_EQ(pool.kept(), c.expected_kept) << c.name;
    pool.clear();
    EXPECT_EQ(pool.kept(), 0u) << c.name;
  }
}

TEST(BufferPoolTest, SmallRequestsNeverTakeAKeptBuffer) {
  BufferPool pool(64 * 1024, 4);
  std::string large;
  large.reserve(kLarge);
  pool.give(std::move(large));
  std::string small = pool.take(100);
  EXPECT_LT(small.capacity(), kLarge);
  EXPECT_EQ(pool.kept(), 1u);
}

TEST(BufferPoolTest, ThreadsTakingAndGivingNeverShareABuffer) {
  BufferPool pool(64 * 1024, 8);
  std::vector<std::thread> threads;
  std::vector<char> intact(4, 1);
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Filled and compared whole by the library (a byte loop in this unoptimised test code
      // would take seconds).
      const std::string own(kLarge, static_cast<char>('a' + t));
      for (int round = 0; round < 500; ++round) {
        std::string buffer = pool.take(kLarge);
        buffer.assign(own);
        std::this_thread::yield();
        if (buffer != own) intact[t] = 0;
        pool.give(std::move(buffer));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t t = 0; t < intact.size(); ++t) EXPECT_TRUE(intact[t]) << "thread " << t;
  EXPECT_LE(pool.kept(), 8u);
}

}  // namespace
}  // namespace pel
