#include "diag/ping/ping_run.h"

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>
#include <map>
#include <variant>

#include "diag/probe_stats.h"
#include "diag/system/tool_probe.h"
#include "diag/target/lookup.h"
#include "util/runtime.h"

namespace pel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::hours kPingRunLimit{24};
constexpr std::chrono::seconds kPingerGrace{3};
// A tick taken later than this after its time was missed: the next one keeps a full interval
// from now instead of from the missed time, so late ticks never come in a burst.
constexpr std::chrono::milliseconds kLateTick{5};

// How the probes are sent; switched at most once, from the socket to the tool.
using PingMethod = std::variant<std::shared_ptr<Pinger>, ToolCommand>;

// The probes of a run that have not been handled yet: running, or finished and waiting for
// the run to take their outcome. Touched only on the run's strand.
struct ProbeSet {
  struct Finished {
    std::uint32_t seq = 0;
    ProbeOutcome outcome;
  };
  std::map<std::uint64_t, std::shared_ptr<ProbeControl>> running;
  std::deque<Finished> finished;
  std::uint64_t next_id = 0;

  std::size_t size() const { return running.size() + finished.size(); }
};

asio::awaitable<ProbeOutcome> ping_probe(PingMethod method, std::uint32_t seq,
                                         std::shared_ptr<ProbeControl> control) {
  if (auto* pinger = std::get_if<std::shared_ptr<Pinger>>(&method)) {
    auto echo = (*pinger)->echo(seq, *control);
    co_return co_await std::move(echo);
  }
  auto probe = tool_probe(std::get<ToolCommand>(std::move(method)), *control);
  co_return co_await std::move(probe);
}

void start_probe(const asio::any_io_executor& strand, const std::shared_ptr<ProbeSet>& set,
                 const std::shared_ptr<Wakeup>& wakeup, const PingMethod& method,
                 std::uint32_t seq) {
  const auto id = set->next_id++;
  auto control = std::make_shared<ProbeControl>();
  set->running.emplace(id, control);
  asio::co_spawn(strand, ping_probe(method, seq, control),
                 [set, wakeup, id, seq](std::exception_ptr error, ProbeOutcome outcome) {
                   auto entry = set->running.find(id);
                   const bool aborted = entry->second->aborted;
                   set->running.erase(entry);
                   // A probe that failed unexpectedly, or that the run gave up on, is dropped.
                   if (!error && !aborted) set->finished.push_back({seq, std::move(outcome)});
                   wakeup->notify();
                 });
}

asio::awaitable<RunOutcome> ping_on_strand(RunContext& context, PingSettings settings,
                                           PingTools tools, asio::any_io_executor strand) {
  auto address = co_await resolve_or_cancel(context.target.host, context.cancel, context.wakeup);
  if (!address) co_return RunOutcome{};

  PingMethod method;
  if (auto pinger = tools.open_pinger(strand, *address)) {
    method = std::move(pinger);
  } else if (auto tool = tools.tool_command(*address)) {
    method = std::move(*tool);
  } else {
    co_return RunOutcome{DiagSummary{}, ping_unavailable_error(std::nullopt)};
  }

  const std::string address_text = address->to_string();
  const std::string& target = context.target.target;
  ProbeStats stats(context, PingSubject{target, ping_label(target, address_text)});
  auto set = std::make_shared<ProbeSet>();
  const auto& wakeup = context.wakeup;
  const auto began = Clock::now();
  WakeTimer deadline(strand, wakeup);
  deadline.set(began + kPingRunLimit);
  TaskClock& clock = *tools.clock;
  // The first tick is due at once; each tick taken arms the timer for the next.
  TaskClock::Duration tick_at = clock.now();
  std::unique_ptr<TaskClock::Timer> tick_timer;
  std::uint32_t seq = 1;
  bool ticking = true;
  std::optional<AppError> error;

  for (;;) {
    const bool may_tick = ticking && (settings.count == 0 || seq <= settings.count);
    if (!may_tick && set->size() == 0) break;
    // Looked at in this order at every wake-up.
    if (context.cancel.stopped()) break;
    if (may_tick && deadline.due()) {
      ticking = false;
      continue;
    }
    if (!set->finished.empty()) {
      auto done = std::move(set->finished.front());
      set->finished.pop_front();
      if (std::holds_alternative<probe_outcome::IcmpFailed>(done.outcome)) {
        if (std::holds_alternative<std::shared_ptr<Pinger>>(method)) {
          auto tool = tools.tool_command(*address);
          if (!tool) {
            error = ping_unavailable_error(std::nullopt);
            break;
          }
          method = std::move(*tool);
        }
        // Sent again with the same seq, even beyond the limit of running probes.
        start_probe(strand, set, wakeup, method, done.seq);
        continue;
      }
      if (auto* failed = std::get_if<probe_outcome::ToolFailed>(&done.outcome)) {
        error = ping_unavailable_error(failed->text);
        break;
      }
      auto* answered = std::get_if<probe_outcome::Answered>(&done.outcome);
      diag_event::Probe event{done.seq, std::nullopt, std::nullopt, address_text};
      if (answered) {
        event.rtt_ms = answered->rtt_ms;
        event.ttl = answered->ttl;
      }
      context.sink->emit_event(event);
      if (stats.record(answered != nullptr, answered ? answered->rtt_ms : 0)) break;
      continue;
    }
    if (may_tick && set->size() < kMaxRunningProbes && clock.now() >= tick_at) {
      start_probe(strand, set, wakeup, method, seq);
      ++seq;
      const auto now = clock.now();
      tick_at = (now - tick_at > kLateTick ? now : tick_at) + settings.interval;
      tick_timer = clock.call_at(tick_at, [wakeup] { wakeup->notify(); });
      continue;
    }
    co_await wakeup->wait();
  }

  // The probes still running end unreported; their tool processes are killed and reaped
  // before the run's last messages go out.
  for (auto& [id, control] : set->running) control->abort();
  while (!set->running.empty()) co_await wakeup->wait();
  if (auto* pinger = std::get_if<std::shared_ptr<Pinger>>(&method))
    release_pinger_later(std::move(*pinger));
  co_return RunOutcome{stats.summary_snapshot(), std::move(error)};
}

}  // namespace

std::optional<ToolCommand> ping_tool_command(const asio::ip::address& address) {
  auto program = system_tool_path("ping");
  if (!program) return std::nullopt;
  // Numeric output, one echo, a 2-second wait.
  auto tool = tool_args("ping", {"-n", "-c", "1", "-W", "2"}, address);
  return ToolCommand{std::move(*program), std::move(tool.args), std::chrono::seconds(2)};
}

ToolArgs windows_ping_args(const asio::ip::address& address) {
  return tool_args("ping", {"-n", "1", "-w", "2000"}, address);
}

AppError ping_unavailable_error(const std::optional<std::string>& detail) {
  return AppError::tool_unavailable("ping (no ICMP socket, no system ping" +
                                    (detail ? ": " + *detail : std::string()) + ")");
}

std::string ping_label(const std::string& target, const std::string& address_text) {
  if (target == address_text) return target;
  return target + " (" + address_text + ")";
}

void release_pinger_later(std::shared_ptr<Pinger> pinger) {
  auto timer = std::make_shared<asio::steady_timer>(Runtime::instance().executor(), kPingerGrace);
  timer->async_wait(
      [timer, pinger = std::move(pinger)](const std::error_code&) mutable { pinger.reset(); });
}

asio::awaitable<RunOutcome> ping_run(RunContext& context, PingSettings settings, PingTools tools) {
  // The run and its probes share one strand: the probe set, the sockets and the tool
  // processes are only touched there.
  auto executor = co_await asio::this_coro::executor;
  asio::any_io_executor strand = asio::make_strand(executor);
  auto body = ping_on_strand(context, settings, std::move(tools), strand);
  co_return co_await asio::co_spawn(strand, std::move(body), asio::use_awaitable);
}

}  // namespace pel
