// The reply line of one echo in the output of the system ping (Windows ping.exe in English or
// Russian, or iputils ping): the response time and, when the line gives one, the TTL.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pel {

struct PingReply {
  double rtt_ms = 0;
  std::optional<std::uint8_t> ttl;
};

// The first line that names an IP address and has a time after "=" or "<" followed by a
// millisecond unit; "<1ms" reads as 0. The address is not compared with the one pinged.
// `output` is the tool's raw standard output.
std::optional<PingReply> read_ping_reply(std::string_view output);

}  // namespace pel
