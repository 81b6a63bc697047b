/*
 * Turns a host's settings into an interval and a limit, then runs a clock on times the caller
 * passes in. A changed packet total clears the unanswered count and restarts the interval, so a
 * keep-alive falls due only after a full interval without news.
 */
#include "ssh/session/keepalive.h"

namespace pel {

KeepAliveSettings keepalive_settings(std::optional<std::uint64_t> server_alive_interval,
                                     std::optional<std::uint32_t> server_alive_count_max,
                                     std::chrono::milliseconds default_interval) {
  KeepAliveSettings settings{default_interval, server_alive_count_max.value_or(3)};
  if (server_alive_interval && *server_alive_interval != 0) {
    // Capped far beyond any sensible setting, so the milliseconds never overflow.
    const std::uint64_t seconds = std::min<std::uint64_t>(*server_alive_interval, 1ull << 32);
    settings.interval = std::chrono::seconds(seconds);
  }
  return settings;
}

KeepAliveClock::KeepAliveClock(KeepAliveSettings settings, Clock::time_point start)
    : settings_(settings), next_check_(start + settings.interval) {}

void KeepAliveClock::observe(Clock::time_point now, std::uint64_t packets_received) {
  // An unchanged total must not move the check, or frequent calls would postpone it for ever.
  if (packets_received == packets_seen_) return;
  packets_seen_ = packets_received;
  unanswered_ = 0;
  next_check_ = now + settings_.interval;
}

KeepAliveClock::Action KeepAliveClock::due(Clock::time_point now) {
  if (now < next_check_) return Action::wait;
  // With a limit of 3 and 15 s, silence from 0 sends at 15, 30 and 45, then gives up at 60; a
  // limit of 0 gives up at the first check.
  if (unanswered_ >= settings_.count_max) return Action::give_up;
  ++unanswered_;
  next_check_ = now + settings_.interval;
  return Action::send;
}

}  // namespace pel
