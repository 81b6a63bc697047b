// ICMP echo for ping runs: one socket per run, one reader per socket, and any number of echoes
// outstanding on it at once.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "diag/system/probe.h"

namespace pel {

inline constexpr std::chrono::seconds kEchoLimit{2};
inline constexpr int kEchoTtl = 128;
inline constexpr std::size_t kEchoDataSize = 32;

class Pinger {
 public:
  virtual ~Pinger() = default;
  // One echo with sequence number seq mod 65536, waited for at most 2 s, on the strand the
  // pinger was opened with. Lost, answered (never with a TTL) or icmpFailed.
  virtual asio::awaitable<ProbeOutcome> echo(std::uint32_t seq, ProbeControl& control) = 0;
};

// An ICMP socket to `target` read on `strand`: a datagram ICMP socket where the system lets
// this user have one (net.ipv4.ping_group_range; the kernel then picks the identifier and
// passes on only the replies that carry it), else a raw socket (CAP_NET_RAW; the replies are
// matched here); nothing when neither can be opened.
std::shared_ptr<Pinger> open_icmp_pinger(const asio::any_io_executor& strand,
                                         const asio::ip::address& target);

}  // namespace pel
