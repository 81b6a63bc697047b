/*
 * Turns system clock readings and RFC 3339 texts into milliseconds since 1970. The parser moves
 * one cursor, `at`, from left to right through helpers that advance it only on success, and the
 * first mismatch ends the parse with nothing. The checked fields become a day count, then UTC
 * seconds, and the fraction is added last.
 */
#include "util/time.h"

namespace pel {

namespace {

// Reads exactly `count` ASCII digits at `at`, moving past them.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += count;
  return value;
}

// `accepted` is a set of characters, one of which must stand at the cursor, so "Tt" takes either
// case.
bool expect(std::string_view text, std::size_t& at, std::string_view accepted) {
  if (at >= text.size() || accepted.find(text[at]) == std::string_view::npos) return false;
  ++at;
  return true;
}

bool is_leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must be 1 to 12 since it indexes the table; the parser checks it before it asks for
  // the day's limit.
  return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  // Years are counted from March, which puts the leap day at the very end; January and February
  // belong to the year before.
  year -= month <= 2 ? 1 : 0;
  // Rounds down for negative years too, so year_of_era stays within 0 to 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // For 1970-01-01 the year becomes 1969, era 4, year_of_era 369 and day_of_year 306; that makes
  // 584388 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

std::int64_t ms_since_epoch(std::chrono::system_clock::time_point when) {
  auto since = when.time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

std::int64_t now_ms() {
  return ms_since_epoch(std::chrono::system_clock::now());
}

std::optional<std::int64_t> rfc3339_to_ms(std::string_view text) {
  std::size_t at = 0;
  auto year = digits(text, at, 4);
  if (!year || !expect(text, at, "-")) return std::nullopt;
  auto month = digits(text, at, 2);
  if (!month || *month < 1 || *month > 12 || !expect(text, at, "-")) return std::nullopt;
  auto day = digits(text, at, 2);
  if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (!expect(text, at, "Tt")) return std::nullopt;
  auto hour = digits(text, at, 2);
  if (!hour || *hour > 23 || !expect(text, at, ":")) return std::nullopt;
  auto minute = digits(text, at, 2);
  if (!minute || *minute > 59 || !expect(text, at, ":")) return std::nullopt;
  auto second = digits(text, at, 2);
  // Second 60 is accepted in any minute and simply carries over in the sum below.
  if (!second || *second > 60) return std::nullopt;
  // The fraction to nanoseconds; digits past the ninth are dropped.
  std::int64_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    std::size_t count = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Later digits are still counted and stepped over, but leaving them out keeps `nanos` below
      // one billion.
      if (count < 9) nanos = nanos * 10 + (text[at] - '0');
      ++count;
      ++at;
    }
    if (count == 0) return std::nullopt;
    // Scales a short fraction up to nine digits: ".25" gives 25, then seven more zeros make
    // 250000000.
    for (; count < 9; ++count) nanos *= 10;
  }
  std::int64_t offset_seconds = 0;
  if (expect(text, at, "Zz")) {
    offset_seconds = 0;
  } else {
    if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
    const int sign = text[at++] == '-' ? -1 : 1;
    auto offset_hours = digits(text, at, 2);
    if (!offset_hours || *offset_hours > 23 || !expect(text, at, ":")) return std::nullopt;
    auto offset_minutes = digits(text, at, 2);
    if (!offset_minutes || *offset_minutes > 59) return std::nullopt;
    // The sign covers hours and minutes together, so "-03:30" is -12600. The offset is subtracted
    // below to reach UTC: 10:00 at +02:00 is 08:00.
    offset_seconds = sign * (*offset_hours * 3600 + *offset_minutes * 60);
  }
  // Text left over after the offset makes the whole input invalid.
  if (at != text.size()) return std::nullopt;
  const std::int64_t seconds = days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 +
                               *minute * 60 + *second - offset_seconds;
  // Toward zero: before 1970 a part of a millisecond moves the instant up, not down.
  std::int64_t ms = seconds * 1000 + nanos / 1'000'000;
  // For 1969-12-31T23:59:59.9995Z, -1000 + 999 gives -1, and the remaining half millisecond lifts
  // it to 0.
  if (ms < 0 && nanos % 1'000'000 != 0) ++ms;
  return ms;
}

}  // namespace pel
