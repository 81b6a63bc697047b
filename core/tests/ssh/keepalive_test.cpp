#include "ssh/session/keepalive.h"

#include <gtest/gtest.h>

namespace pel {
namespace {

using namespace std::chrono_literals;

TEST(KeepAlive, SettingsFromTheHostConfiguration) {
  struct Case {
    std::optional<std::uint64_t> interval;
    std::optional<std::uint32_t> count;
    std::chrono::milliseconds want_interval;
    std::uint32_t want_count;
  } cases[] = {
      {std::nullopt, std::nullopt, 30s, 3},
      {0, 0, 30s, 0},  // 0 does not switch keep-alives off
      {60, 5, 60s, 5},
      {1, std::nullopt, 1s, 3},
  };
  for (const auto& c : cases) {
    auto settings = keepalive_settings(c.interval, c.count, 30s);
    EXPECT_EQ(settings.interval, c.want_interval);
    EXPECT_EQ(settings.count_max, c.want_count);
  }
}

using Action = KeepAliveClock::Action;

TEST(KeepAlive, ASilentServerIsGivenUpAfterCountMaxUnansweredOnes) {
  const auto start = KeepAliveClock::Clock::time_point{};
  KeepAliveClock clock({10s, 3}, start);
  EXPECT_EQ(clock.due(start + 9s), Action::wait);
  EXPECT_EQ(clock.due(start + 10s), Action::send);
  EXPECT_EQ(clock.due(start + 15s), Action::wait);
  EXPECT_EQ(clock.due(start + 20s), Action::send);
  EXPECT_EQ(clock.due(start + 30s), Action::send);
  EXPECT_EQ(clock.due(start + 40s), Action::give_up);
}

TEST(KeepAlive, AnyPacketFromTheServerCountsAsAnAnswer) {
  const auto start = KeepAliveClock::Clock::time_point{};
  KeepAliveClock clock({10s, 1}, start);
  clock.observe(start, 0);
  EXPECT_EQ(clock.due(start + 10s), Action::send);
  clock.observe(start + 11s, 1);  // the reply
  EXPECT_EQ(clock.due(start + 20s), Action::wait) << "the interval restarts at the reply";
  EXPECT_EQ(clock.due(start + 21s), Action::send);
  clock.observe(start + 25s, 1);  // no new packet: still unanswered
  EXPECT_EQ(clock.due(start + 31s), Action::give_up);
}

TEST(KeepAlive, CountMaxZeroGivesUpAtTheFirstSilentInterval) {
  const auto start = KeepAliveClock::Clock::time_point{};
  KeepAliveClock clock({5s, 0}, start);
  EXPECT_EQ(clock.due(start + 4s), Action::wait);
  EXPECT_EQ(clock.due(start + 5s), Action::give_up);
}

}  // namespace
}  // namespace pel
