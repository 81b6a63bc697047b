/*
 * Finds the first echo reply in the text of a ping tool and reads its time and TTL. The output is
 * converted once, then cut into lines; a line counts only when it names an address and also holds
 * a time, which passes over the tool's header. A missing TTL does not stop a line from being
 * taken.
 */
#include "diag/parse/ping_reply.h"

#include <algorithm>
#include <string>

#include "diag/parse/tokens.h"
#include "util/app_error.h"
#include "util/text_checks.h"

namespace pel {

namespace {

bool names_address(std::string_view line) {
  for (auto token : split_white_space(line)) {
    if (parse_ip_token(token)) return true;
  }
  return false;
}

std::optional<double> time_of(std::string_view line) {
  // Tries each sign in turn until a number with a millisecond unit follows: in "ttl=64 time=12.3
  // ms" the 64 is passed over and 12.3 returned.
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (line[at] != '<' && line[at] != '=') continue;
    const auto after = line.substr(at + 1);
    auto number = parse_number(after);
    if (!number || !is_ms_unit(after.substr(number->length))) continue;
    // "<" gives only an upper bound, so one is taken off, down to 0 at the least: "<10ms" reads as
    // 9.
    if (line[at] == '<') return std::max(number->value - 1, 0.0);
    return number->value;
  }
  return std::nullopt;
}

std::optional<std::uint8_t> number_after(const std::string& lowered, std::string_view label) {
  const auto at = lowered.find(label);
  if (at == std::string::npos) return std::nullopt;
  unsigned value = 0;
  std::size_t digits = 0;
  for (std::size_t i = at + label.size(); i < lowered.size(); ++i) {
    const char c = lowered[i];
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked at each digit, so value stays at 2559 or less and cannot overflow; 256 gives nothing
    // instead of wrapping to 0.
    if (value > 255) return std::nullopt;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

std::optional<std::uint8_t> ttl_of(std::string_view line) {
  const std::string lowered = ascii_lower(line);
  if (auto ttl = number_after(lowered, "ttl=")) return ttl;
  return number_after(lowered, "hlim=");
}

}  // namespace

std::optional<PingReply> read_ping_reply(std::string_view output) {
  const std::string text = lossy_utf8(output);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    // Output that ends without a newline still has its last line read; rest is then empty and ends
    // the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!names_address(line)) continue;
    auto time = time_of(line);
    if (!time) continue;
    return PingReply{*time, ttl_of(line)};
  }
  return std::nullopt;
}

}  // namespace pel
