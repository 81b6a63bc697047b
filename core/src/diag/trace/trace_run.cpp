/*
 * Finds the route by probing with a TTL that rises by one per hop. For each hop trace_run sends
 * its probes one after another, sleeping on the wakeup shared with the cancellation and the timers
 * until one of them or an answer ends the wait. Each finished hop goes through emit_hop, and
 * trace_summary recomputes the figures from the whole hop list, after every hop and once more for
 * the outcome.
 */
#include "diag/trace/trace_run.h"

#include <asio/this_coro.hpp>
#include <cmath>

#include "diag/probe_stats.h"
#include "diag/system/ttl_probe.h"
#include "diag/target/lookup.h"

namespace pel {

namespace {

using Clock = std::chrono::steady_clock;

// How the probing stopped short of the end of the route.
enum class Stop { none, cancelled, deadline };

// Records one hop: emitted, kept, and counted in the run's record.
void emit_hop(RunContext& context, std::vector<TraceHop>& hops, TraceHop hop,
              const asio::ip::address& address) {
  // The event has to be built before the hop is moved into the list, and the summary after it, so
  // that it counts this hop.
  context.sink->emit_event(hop_event(hop));
  hops.push_back(std::move(hop));
  const auto summary = trace_summary(hops, address);
  context.run->record_probe(summary.sent, summary.received, ProbeState::unknown);
}

}  // namespace

DiagSummary trace_summary(const std::vector<TraceHop>& hops, const asio::ip::address& address) {
  ProbeFigures figures;
  if (!hops.empty() && hops.back().address == address) {
    for (const auto& rtt : hops.back().rtts) figures.add(rtt.has_value(), rtt.value_or(0));
  }
  DiagSummary summary = figures.snapshot();
  std::uint64_t named = 0;
  for (const auto& hop : hops) named += hop.address ? 1 : 0;
  // The snapshot's counts and loss are about the last hop's probes; from here they are replaced by
  // counts of hops, and only its time figures stay.
  summary.sent = hops.size();
  summary.received = named;
  summary.loss_pct = 0;
  if (!hops.empty()) {
    const double silent =
        static_cast<double>(hops.size() - named) / static_cast<double>(hops.size());
    // Rounded to two decimals of a percent: one silent hop of three gives 3333.3, rounded to 3333,
    // so 33.33.
    summary.loss_pct = std::round(silent * 10000.0) / 100.0;
  }
  return summary;
}

diag_event::Hop hop_event(const TraceHop& hop) {
  diag_event::Hop event{hop.hop, std::nullopt, hop.rtts};
  if (hop.address) event.address = hop.address->to_string();
  return event;
}

asio::awaitable<RunOutcome> trace_run(RunContext& context, TracerouteSettings settings) {
  auto address = co_await resolve_or_cancel(context.target.host, context.cancel, context.wakeup);
  if (!address) co_return RunOutcome{};

  auto executor = co_await asio::this_coro::executor;
  const auto& wakeup = context.wakeup;
  WakeTimer deadline(executor, wakeup);
  deadline.set(Clock::now() + kTraceRunLimit);
  std::vector<TraceHop> hops;
  Stop stop = Stop::none;
  std::optional<AppError> error;
  int probe_number = 0;

  try {
    for (std::uint32_t number = 1; number <= settings.max_hops && stop == Stop::none; ++number) {
      TraceHop hop;
      hop.hop = number;
      bool route_ends = false;
      for (int i = 0; i < kProbesPerHop && stop == Stop::none; ++i) {
        // The number runs on across hops, so hop 2 starts at kTraceBasePort + 3 instead of reusing
        // the ports of hop 1.
        const auto port = static_cast<std::uint16_t>(kTraceBasePort + probe_number++);
        TtlProbe probe(executor, wakeup, *address, static_cast<int>(number), port);
        WakeTimer limit(executor, wakeup);
        limit.set(probe.sent_at() + kTtlProbeLimit);
        std::optional<TtlAnswer> answer;
        for (;;) {
          // Looked at in this order at every wake-up.
          if (context.cancel.stopped()) {
            stop = Stop::cancelled;
            break;
          }
          if (deadline.due()) {
            stop = Stop::deadline;
            break;
          }
          answer = probe.answer();
          // The answer is read before the limit is tested, so one that arrived in time for this
          // wake-up counts even if the limit has passed. A probe that could not be sent ends the
          // wait at once and is recorded as lost.
          if (answer || probe.unsent() || limit.due()) break;
          co_await wakeup->wait();
        }
        if (stop != Stop::none) break;
        hop.rtts.push_back(answer ? std::optional<double>(answer->rtt_ms) : std::nullopt);
        // The first router to answer names the hop; a different one answering a later probe adds
        // only its time.
        if (answer && !hop.address) hop.address = answer->from;
        // Takes effect after the hop's remaining probes, so the last hop gets its full set of
        // times too.
        if (answer && answer->unreachable) route_ends = true;
      }
      // A hop cut short by a cancellation or the deadline is not reported.
      if (stop != Stop::none) break;
      emit_hop(context, hops, std::move(hop), *address);
      if (route_ends) break;
    }
  } catch (const AppError& failure) {
    // The hop under way is dropped, while those already emitted stay in the summary returned with
    // the error.
    error = failure;
  }
  if (stop == Stop::deadline) {
    error = AppError::timeout("traceroute did not finish in " +
                              std::to_string(kTraceRunLimit.count()) + " minutes");
  }
  co_return RunOutcome{trace_summary(hops, *address), std::move(error)};
}

}  // namespace pel
