#include "diag/tcp/tcp_run.h"

#include <asio/ip/tcp.hpp>
#include <asio/this_coro.hpp>
#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>

#include "diag/probe_stats.h"
#include "diag/target/lookup.h"

namespace pel {

namespace {

using Clock = std::chrono::steady_clock;

// Where a connection attempt's completion lands; the attempt may be abandoned before it comes.
struct ConnectSlot {
  std::mutex lock;
  std::optional<std::error_code> error;
  Clock::time_point at;
};

struct ProbeResult {
  bool ok = false;
  double rtt_ms = 0;
  std::string error;
};

// One connection attempt with its time limit; nothing when the run was cancelled meanwhile.
// The socket is closed when the attempt returns, connected or not.
asio::awaitable<std::optional<ProbeResult>> probe(RunContext& context,
                                                  asio::ip::tcp::endpoint endpoint) {
  auto executor = co_await asio::this_coro::executor;
  auto slot = std::make_shared<ConnectSlot>();
  asio::ip::tcp::socket socket(executor);
  WakeTimer limit(executor, context.wakeup);
  const auto start = Clock::now();
  limit.set(start + kTcpConnectLimit);
  socket.async_connect(endpoint, [slot, wakeup = context.wakeup](const std::error_code& error) {
    {
      std::lock_guard lock(slot->lock);
      slot->error = error;
      slot->at = Clock::now();
    }
    wakeup->notify();
  });
  for (;;) {
    if (context.cancel.stopped()) co_return std::nullopt;
    std::optional<std::error_code> error;
    Clock::time_point at;
    {
      std::lock_guard lock(slot->lock);
      error = slot->error;
      at = slot->at;
    }
    if (error && !*error)
      co_return ProbeResult{
          true, std::chrono::duration<double, std::milli>(at - start).count(), {}};
    if (error) co_return ProbeResult{false, 0, tcp_error_text(error->value())};
    if (limit.due()) co_return ProbeResult{false, 0, "timeout"};
    co_await context.wakeup->wait();
  }
}

}  // namespace

std::string tcp_error_text(int error_number) {
  switch (error_number) {
    case ECONNREFUSED:
      return "refused";
    case ECONNRESET:
    case ECONNABORTED:
      return "reset";
    case ETIMEDOUT:
      return "timeout";
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
    case EADDRNOTAVAIL:
      return "unreachable";
    default:
      return std::system_category().message(error_number) + " (os error " +
             std::to_string(error_number) + ")";
  }
}

asio::awaitable<RunOutcome> tcp_run(RunContext& context, TcpSettings settings,
                                    std::shared_ptr<TaskClock> clock) {
  auto address = co_await resolve_or_cancel(context.target.host, context.cancel, context.wakeup);
  if (!address) co_return RunOutcome{};
  const asio::ip::tcp::endpoint endpoint(*address, settings.port);
  ProbeStats stats(context, TcpSubject{context.target.target, settings.port,
                                       settings.port == context.target.port});

  auto executor = co_await asio::this_coro::executor;
  const auto found_at = Clock::now();
  WakeTimer deadline(executor, context.wakeup);
  deadline.set(found_at + settings.run_limit);
  auto next_tick = clock->now();
  std::unique_ptr<TaskClock::Timer> tick_timer;
  std::uint32_t seq = 0;
  for (;;) {
    if (settings.count != 0 && seq >= settings.count) break;

    const auto wait_began = clock->now();
    tick_timer = clock->call_at(next_tick, [wakeup = context.wakeup] { wakeup->notify(); });
    bool leave = false;
    for (;;) {
      if (context.cancel.stopped() || deadline.due()) {
        leave = true;
        break;
      }
      if (clock->now() >= next_tick) break;
      co_await context.wakeup->wait();
    }
    if (leave) break;
    // A tick already due when the loop came to wait for it was missed while probing: it fires
    // now and the next one keeps a full interval from now, so late ticks never come in a burst.
    next_tick = std::max(wait_began, next_tick) + settings.interval;

    ++seq;
    auto result = co_await probe(context, endpoint);
    if (!result) break;
    diag_event::Tcp event{seq, result->ok, std::nullopt, std::nullopt};
    if (result->ok) {
      event.rtt_ms = result->rtt_ms;
    } else {
      event.error = result->error;
    }
    context.sink->emit_event(event);
    if (stats.record(result->ok, result->rtt_ms)) break;
  }
  co_return RunOutcome{stats.summary_snapshot(), std::nullopt};
}

}  // namespace pel
