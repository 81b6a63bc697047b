/*
 * Starts ping, TCP and traceroute runs. Each start command reads its arguments, checks ranges,
 * awaits the target's resolution and wraps its body and settings into a one-argument callable.
 * start_run then registers the run, builds its context and spawns it. Registration comes after
 * everything that can reject the arguments, so a refused start takes up no run slot.
 */
#include "diag/diag_start.h"

#include "diag/target/target.h"

namespace pel {

namespace {

// Registers the run and hands it to the frame; the answer is the run id.
ojson start_run(Invocation& call, DiagKind kind, DiagTarget target,
                std::optional<std::uint16_t> port, NotifyOptions notify, ChannelPtr channel,
                RunBody body) {
  auto diag = call.state<Diag>();
  // Throws when four runs are registered, before the sink takes over the channel. The target's
  // text is copied here because the whole target moves into the context below.
  auto registered = register_run(*diag, kind, target.target, port, notify);
  // Kept in a local because the context is moved into spawn_run before the id is returned.
  const std::uint32_t id = registered.id;
  RunContext context{
      diag,
      std::move(registered.run),
      id,
      std::move(registered.cancel),
      std::make_shared<DiagSink>(call.app().shared_host(), call.app().places(), std::move(channel)),
      std::move(target),
      notify,
      nullptr};
  spawn_run(std::move(context), std::move(body));
  return id;
}

}  // namespace

std::uint32_t parse_count(std::optional<std::uint64_t> count, std::uint32_t fallback) {
  if (!count) return fallback;
  // Compared at 64 bits before narrowing: 10000 passes and 10001 throws, while 4294967297 would
  // otherwise shrink to 1. Zero passes through as the continuous run.
  if (*count > kMaxCount) {
    throw AppError::invalid("count: 1..=" + std::to_string(kMaxCount) +
                            ", or 0 for a continuous run");
  }
  return static_cast<std::uint32_t>(*count);
}

std::chrono::milliseconds parse_interval(std::optional<std::uint64_t> interval_ms) {
  const std::uint64_t value = interval_ms.value_or(1000);
  // Both bounds are allowed, so 200 and 5000 pass. Zero is refused here, unlike in parse_count.
  if (value < kMinIntervalMs || value > kMaxIntervalMs) {
    throw AppError::invalid("intervalMs: " + std::to_string(kMinIntervalMs) +
                            "..=" + std::to_string(kMaxIntervalMs) + " ms");
  }
  return std::chrono::milliseconds(value);
}

asio::awaitable<ojson> diag_ping_start(Invocation& call, PingBody body) {
  auto target_text = call.get<std::string>("target");
  auto count = call.get<std::optional<std::uint64_t>>("count");
  auto interval_ms = call.get<std::optional<std::uint64_t>>("intervalMs");
  auto notify = call.get<std::optional<NotifyOptions>>("notify").value_or(NotifyOptions{});
  auto channel = call.channel("onEvent");

  // The range checks run before the target is resolved, so a bad count or interval fails without
  // waiting for a lookup.
  PingSettings settings{parse_count(count, 10), parse_interval(interval_ms)};
  DiagTarget target = co_await resolve_target(call.app().places(), std::move(target_text));
  // Carries the settings by value, since this coroutine's locals may be gone when the run calls
  // the body.
  auto run_body = [body = std::move(body), settings](RunContext& context) {
    return body(context, settings);
  };
  co_return start_run(call, DiagKind::ping, std::move(target), std::nullopt, notify,
                      std::move(channel), std::move(run_body));
}

asio::awaitable<ojson> diag_tcp_start(Invocation& call) {
  auto target_text = call.get<std::string>("target");
  auto port = call.get<std::optional<std::uint64_t>>("port");
  auto count = call.get<std::optional<std::uint64_t>>("count");
  auto interval_ms = call.get<std::optional<std::uint64_t>>("intervalMs");
  auto notify = call.get<std::optional<NotifyOptions>>("notify").value_or(NotifyOptions{});
  auto channel = call.channel("onEvent");

  TcpSettings settings;
  // Only the count default differs from ping: 4 attempts, not 10.
  settings.count = parse_count(count, 4);
  settings.interval = parse_interval(interval_ms);
  DiagTarget target = co_await resolve_target(call.app().places(), std::move(target_text));
  // Checked only after the target, so a bad target is reported before a bad port.
  if (port && (*port == 0 || *port > 65535)) throw AppError::invalid("port: 1..=65535");
  // A given port wins over the one in the target; the check above makes the narrowing lossless.
  // The same value goes into the run's record, so diag_runs lists the port in use.
  settings.port = port ? static_cast<std::uint16_t>(*port) : target.port;
  auto run_body = [settings](RunContext& context) { return tcp_run(context, settings); };
  co_return start_run(call, DiagKind::tcp, std::move(target), settings.port, notify,
                      std::move(channel), std::move(run_body));
}

asio::awaitable<ojson> diag_traceroute_start(Invocation& call, TracerouteBody body) {
  auto target_text = call.get<std::string>("target");
  auto max_hops = call.get<std::optional<std::uint64_t>>("maxHops");
  auto channel = call.channel("onEvent");

  // 1 and 64 pass, 0 and 65 throw. The upper limit also makes the cast to eight bits below
  // lossless; an absent value keeps the default of 30.
  if (max_hops && (*max_hops == 0 || *max_hops > kMaxHops))
    throw AppError::invalid("maxHops: 1..=" + std::to_string(kMaxHops));
  TracerouteSettings settings;
  if (max_hops) settings.max_hops = static_cast<std::uint8_t>(*max_hops);
  DiagTarget target = co_await resolve_target(call.app().places(), std::move(target_text));
  auto run_body = [body = std::move(body), settings](RunContext& context) {
    return body(context, settings);
  };
  // A traceroute has no port and no notify argument, so its record lists a null port and all
  // options false.
  co_return start_run(call, DiagKind::traceroute, std::move(target), std::nullopt, NotifyOptions{},
                      std::move(channel), std::move(run_body));
}

}  // namespace pel
