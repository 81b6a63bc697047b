// One echo through the system ping, started as a hidden command per probe.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>

#include "diag/system/probe.h"
#include "diag/system/system_tools.h"

namespace pel {

// How much longer than its own limit the tool is waited for.
inline constexpr std::chrono::milliseconds kToolGrace{1500};

// Starts the tool and waits until it has ended and both its outputs are read to their end, at
// most the command's timeout plus 1.5 s; the reply line of its output gives answered (with the
// TTL the line names), no reply line gives lost. A tool that cannot be started or read because
// something is missing gives toolFailed; any other failure, and a tool still running at the
// limit, gives lost. The process is killed and reaped whenever the probe ends before it does
// (the limit, or `control` aborting the probe). Runs on the caller's strand.
asio::awaitable<ProbeOutcome> tool_probe(ToolCommand command, ProbeControl& control);

}  // namespace pel
