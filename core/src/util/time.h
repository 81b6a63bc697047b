// Wall-clock stamps in milliseconds since 1970-01-01 UTC, as every document carries them.
#pragma once

#include <chrono>
#include <cstdint>

namespace pel {

// Whole milliseconds since 1970, truncated; 0 for any time before 1970.
std::int64_t ms_since_epoch(std::chrono::system_clock::time_point when);
std::int64_t now_ms();

}  // namespace pel
