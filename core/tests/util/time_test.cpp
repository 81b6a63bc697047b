#include "util/time.h"

#include <gtest/gtest.h>

namespace pel {
namespace {

using namespace std::chrono;

TEST(Time, MillisecondsSince1970AreTruncatedAndNeverNegative) {
  const system_clock::time_point epoch{};
  struct Case {
    const char* label;
    system_clock::time_point when;
    std::int64_t ms;
  };
  const Case cases[] = {
      {"the epoch", epoch, 0},
      {"a nanosecond before", epoch - nanoseconds(1), 0},
      {"a day before", epoch - hours(24), 0},
      {"far before", epoch - hours(24 * 365 * 100), 0},
      {"just under a millisecond", epoch + microseconds(999), 0},
      {"truncated, not rounded", epoch + microseconds(1999999), 1999},
      {"a known date", epoch + seconds(1700000000) + milliseconds(123) + microseconds(900),
       1700000000123},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ms_since_epoch(c.when), c.ms) << c.label;
  }
}

TEST(Time, NowFollowsTheWallClock) {
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const auto now = now_ms();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace pel
