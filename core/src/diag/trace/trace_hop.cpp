/*
 * Builds the tracert command line and reads its output one line at a time. parse_hop_line splits a
 * line at white space, takes the first token as the hop number and tries each later one as a lost
 * probe, a time or an address. Words that fit none of these are passed over.
 */
#include "diag/trace/trace_hop.h"

#include <algorithm>
#include <limits>
#include <string>

#include "diag/parse/tokens.h"
#include "util/text_checks.h"

namespace pel {

namespace {

std::optional<std::uint32_t> hop_number(std::string_view token) {
  if (token.ends_with(':')) token.remove_suffix(1);
  if (token.starts_with('+')) token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so the 64-bit value is cut off long before it could wrap.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

bool is_unit_token(std::string_view token) {
  if (token.size() == 2 && (token[0] == 'm' || token[0] == 'M') &&
      (token[1] == 's' || token[1] == 'S'))
    return true;
  if (token.starts_with("\xD0\xBC\xD1\x81")) return true;  // "мс"
  // A first byte outside ASCII is enough, so a unit in an encoding other than UTF-8 still counts.
  return !token.empty() && static_cast<unsigned char>(token[0]) >= 0x80;
}

}  // namespace

std::vector<ToolArgs> tracert_command(const asio::ip::address& address, std::uint8_t max_hops) {
  return {tool_args("tracert", {"-d", "-h", std::to_string(max_hops), "-w", "1000"}, address)};
}

std::optional<TraceHop> parse_hop_line(std::string_view line) {
  const auto tokens = split_white_space(line);
  if (tokens.empty()) return std::nullopt;
  auto number = hop_number(tokens[0]);
  if (!number) return std::nullopt;
  TraceHop hop;
  hop.hop = *number;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const auto token = tokens[i];
    if (token == "*") {
      hop.rtts.emplace_back();
      continue;
    }
    const bool below = token.starts_with('<');
    const auto rest = below ? token.substr(1) : token;
    std::optional<double> time;
    if (auto parsed = parse_number(rest)) {
      if (parsed->length == rest.size()) {
        // A bare number is a time only with a unit after it, and that unit is consumed too;
        // without one it goes on to the address test.
        if (i + 1 < tokens.size() && is_unit_token(tokens[i + 1])) {
          time = parsed->value;
          ++i;
        }
      } else if (is_ms_unit(rest.substr(parsed->length))) {
        time = parsed->value;
      }
    }
    if (time) {
      // A "<" time is stored 1 ms under its bound but not below zero, so "<1 ms" gives 0.
      hop.rtts.emplace_back(below ? std::max(*time - 1, 0.0) : *time);
      continue;
    }
    if (!hop.address) hop.address = parse_ip_token(token);
  }
  // A numbered line without times or "*" counts as one lost probe.
  if (hop.rtts.empty()) hop.rtts.emplace_back();
  return hop;
}

}  // namespace pel
