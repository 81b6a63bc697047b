// The traceroute run: the routers on the way to the target's first address, hop by hop, each
// new hop sent as it is found, and a summary of the route with the done event.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <chrono>
#include <vector>

#include "diag/diag_start.h"
#include "diag/trace/trace_hop.h"

namespace pel {

inline constexpr std::chrono::minutes kTraceRunLimit{10};
inline constexpr int kProbesPerHop = 3;

// The route's figures: sent the hops, received the hops that named an address, lossPct the
// share of silent hops; the times are those of the last hop, and only when it is the target.
DiagSummary trace_summary(const std::vector<TraceHop>& hops, const asio::ip::address& address);

// The hop event of a hop.
diag_event::Hop hop_event(const TraceHop& hop);

// The body of a traceroute run.
asio::awaitable<RunOutcome> trace_run(RunContext& context, TracerouteSettings settings);

}  // namespace pel
