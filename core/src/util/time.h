// Wall-clock stamps in milliseconds since 1970-01-01 UTC, as every document carries them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pel {

// Whole milliseconds since 1970, truncated; 0 for any time before 1970.
std::int64_t ms_since_epoch(std::chrono::system_clock::time_point when);
std::int64_t now_ms();

// An RFC 3339 date-time with its offset ("2025-01-07T10:00:00.25+02:00", "…Z"; "t" and "z" in
// lower case too; a leap second 60 counts as the next second) as milliseconds since 1970,
// rounded toward zero on both sides of 1970. Nothing when the text is not such a date-time.
std::optional<std::int64_t> rfc3339_to_ms(std::string_view text);

}  // namespace pel
