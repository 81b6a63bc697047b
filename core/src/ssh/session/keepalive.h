// When to send keepalive@openssh.com and when to give a silent server up. libssh has no client
// keep-alive of its own, so the connection's actor drives this clock. Any packet from the server
// counts as an answer, as it shows the server is alive.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace pel {

struct KeepAliveSettings {
  std::chrono::milliseconds interval;
  std::uint32_t count_max;
};

// Interval: the host's serverAliveInterval seconds unless unset or 0 (0 does not switch
// keep-alives off), then `default_interval`. Count: serverAliveCountMax, 0 included, else 3.
KeepAliveSettings keepalive_settings(std::optional<std::uint64_t> server_alive_interval,
                                     std::optional<std::uint32_t> server_alive_count_max,
                                     std::chrono::milliseconds default_interval);

class KeepAliveClock {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Action { wait, send, give_up };

  KeepAliveClock(KeepAliveSettings settings, Clock::time_point start);

  // Tells the clock how many packets the server has sent so far.
  void observe(Clock::time_point now, std::uint64_t packets_received);
  // What to do now: send one more keep-alive, or give up after count_max unanswered ones.
  Action due(Clock::time_point now);
  Clock::time_point next_check() const { return next_check_; }

 private:
  KeepAliveSettings settings_;
  Clock::time_point next_check_;
  std::uint64_t packets_seen_ = 0;
  std::uint32_t unanswered_ = 0;
};

}  // namespace pel
