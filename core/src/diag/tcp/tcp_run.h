// The TCP port run: at a fixed interval it opens a connection to the target's first address,
// times how long the connection takes to be established, closes it at once and reports each
// attempt; the statistics decide whether the port is up or down.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "diag/run_frame.h"
#include "util/task_clock.h"

namespace pel {

inline constexpr std::chrono::seconds kTcpConnectLimit{3};

struct TcpSettings {
  std::uint16_t port = 22;
  // Probes to make; 0 for no limit.
  std::uint32_t count = 4;
  std::chrono::milliseconds interval{1000};
  // How long after the address was found the run may go on.
  std::chrono::seconds run_limit{std::chrono::hours(24)};
};

// The text a failed connection reports: "refused", "reset", "timeout", "unreachable", or the
// system's message with its number.
std::string tcp_error_text(int error_number);

// The body of a TCP run; its ticks keep `clock`.
asio::awaitable<RunOutcome> tcp_run(RunContext& context, TcpSettings settings,
                                    std::shared_ptr<TaskClock> clock = steady_task_clock());

}  // namespace pel
