// The start commands of diagnostics runs: their arguments and checks in a fixed order, the
// registration, and the start of the run frame with the kind's body. A start that fails
// registers nothing and sends nothing on the channel.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "diag/run_frame.h"
#include "diag/tcp/tcp_run.h"
#include "lib/dispatcher.h"

namespace pel {

inline constexpr std::uint32_t kMaxCount = 10000;
inline constexpr std::uint64_t kMinIntervalMs = 200;
inline constexpr std::uint64_t kMaxIntervalMs = 5000;
inline constexpr std::uint64_t kMaxHops = 64;

// Absent gives `fallback`; above 10000 throws invalidName; 0 means no limit.
std::uint32_t parse_count(std::optional<std::uint64_t> count, std::uint32_t fallback);
// Absent gives 1000 ms; outside 200..=5000 throws invalidName.
std::chrono::milliseconds parse_interval(std::optional<std::uint64_t> interval_ms);

struct PingSettings {
  std::uint32_t count = 10;
  std::chrono::milliseconds interval{1000};
};
struct TracerouteSettings {
  std::uint8_t max_hops = 30;
};

using PingBody = std::function<asio::awaitable<RunOutcome>(RunContext&, PingSettings)>;
using TracerouteBody = std::function<asio::awaitable<RunOutcome>(RunContext&, TracerouteSettings)>;

// The commands diag_ping and diag_traceroute with the given run bodies; each answers the run id.
asio::awaitable<ojson> diag_ping_start(Invocation& call, PingBody body);
asio::awaitable<ojson> diag_traceroute_start(Invocation& call, TracerouteBody body);
// diag_tcp, whose body is tcp_run.
asio::awaitable<ojson> diag_tcp_start(Invocation& call);

}  // namespace pel
