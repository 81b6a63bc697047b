// The ping run: ICMP echo requests to the target's first address at a fixed interval, each probe
// a task of its own so that an echo waiting out its limit never holds back the next one. When
// no ICMP socket can be opened, or the socket fails during the run, the run goes on with the
// system ping, one process per probe.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "diag/diag_start.h"
#include "diag/system/icmp_pinger.h"
#include "diag/system/system_tools.h"
#include "util/app_error.h"
#include "util/task_clock.h"

namespace pel {

// Probes running at once; further ticks wait.
inline constexpr std::size_t kMaxRunningProbes = 16;

// Where a run gets its ICMP socket, its system ping and the clock its ticks keep.
struct PingTools {
  std::function<std::shared_ptr<Pinger>(const asio::any_io_executor& strand,
                                        const asio::ip::address& target)>
      open_pinger = open_icmp_pinger;
  std::function<std::optional<ToolCommand>(const asio::ip::address& target)> tool_command;
  std::shared_ptr<TaskClock> clock = steady_task_clock();
};

// The system ping for one echo to `address`, or nothing when the system has none.
std::optional<ToolCommand> ping_tool_command(const asio::ip::address& address);
// The arguments of Windows' ping.exe for one echo.
ToolArgs windows_ping_args(const asio::ip::address& address);

// toolUnavailable "ping (no ICMP socket, no system ping[: {detail}]) is not available on this
// computer".
AppError ping_unavailable_error(const std::optional<std::string>& detail);

// What notifications call the target: its text, with the address in parentheses when the two
// differ.
std::string ping_label(const std::string& target, const std::string& address_text);

// Keeps the pinger for 3 more seconds, so that echoes of probes given up on still end on an
// open socket; returns at once.
void release_pinger_later(std::shared_ptr<Pinger> pinger);

// The body of a ping run.
asio::awaitable<RunOutcome> ping_run(RunContext& context, PingSettings settings,
                                     PingTools tools = {open_icmp_pinger, ping_tool_command});

}  // namespace pel
