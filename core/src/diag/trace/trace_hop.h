// One hop of a route, and how Windows' tracert prints one: its command line and the reader of
// its hop lines (English or Russian).
#pragma once

#include <asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "diag/system/system_tools.h"

namespace pel {

struct TraceHop {
  // One element per probe: its time in ms, or nothing for a lost probe; never empty.
  std::vector<std::optional<double>> rtts;
  std::uint32_t hop = 0;
  // The router that answered, or nothing when none did.
  std::optional<asio::ip::address> address;
};

// tracert -d -h {maxHops} -w 1000 {address}: the only candidate.
std::vector<ToolArgs> tracert_command(const asio::ip::address& address, std::uint8_t max_hops);

// A line that begins with a hop number (one trailing ":" allowed), then times ("<1 ms", "15ms",
// "14 мс"), "*" for lost probes and the router's address; nothing for any other line.
std::optional<TraceHop> parse_hop_line(std::string_view line);

}  // namespace pel
