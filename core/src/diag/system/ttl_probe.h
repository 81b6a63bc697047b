// The hop source of a traceroute on Linux: one UDP datagram with a limited hop count, from an
// unprivileged socket of its own, and the ICMP answer the kernel files in that socket's error
// queue (IP_RECVERR): "time exceeded" from a router on the way, "unreachable" from the end of
// the route.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/ip/address.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "util/wakeup.h"

namespace pel {

inline constexpr std::uint16_t kTraceBasePort = 33434;
inline constexpr std::chrono::milliseconds kTtlProbeLimit{1000};

struct TtlAnswer {
  asio::ip::address from;
  double rtt_ms = 0;
  // The answer said the target cannot be reached past this hop (from the target itself, its
  // closed port): the route ends here.
  bool unreachable = false;
};

class TtlProbe {
 public:
  // Sends the datagram to target:port with `hop_limit`; `wakeup` is notified when an answer
  // may have come. A socket that cannot be made, set up or sent on throws other
  // "traceroute: {}", except that a send refused for the destination's sake (no route,
  // unreachable, not permitted, no buffer) only leaves the probe unanswered.
  TtlProbe(const asio::any_io_executor& executor, std::shared_ptr<Wakeup> wakeup,
           const asio::ip::address& target, int hop_limit, std::uint16_t port);
  ~TtlProbe();
  TtlProbe(const TtlProbe&) = delete;
  TtlProbe& operator=(const TtlProbe&) = delete;

  // The answer, once one came.
  std::optional<TtlAnswer> answer();
  // Whether the datagram never left: no answer will come.
  bool unsent() const { return unsent_; }
  std::chrono::steady_clock::time_point sent_at() const { return sent_at_; }

 private:
  std::optional<TtlAnswer> read_error_queue();

  asio::posix::stream_descriptor socket_;
  std::shared_ptr<Wakeup> wakeup_;
  std::shared_ptr<std::atomic<bool>> heard_ = std::make_shared<std::atomic<bool>>(false);
  bool waiting_ = false;
  bool unsent_ = false;
  std::chrono::steady_clock::time_point sent_at_;
};

}  // namespace pel
