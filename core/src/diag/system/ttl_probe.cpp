/*
 * Measures one traceroute hop: a UDP datagram leaves with a limited hop count, and the ICMP error
 * it provokes is read back from the socket's error queue. Construction opens the socket, sets it
 * up, records the send time and sends; answer() then arms a wait and reads the queue without
 * blocking, so it has to be called again after a wakeup for as long as it yields nothing. The wait
 * handler shares only a flag and the wakeup with the probe.
 */
#include "diag/system/ttl_probe.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "util/app_error.h"
#include "util/unique_fd.h"

namespace pel {

namespace {

[[noreturn]] void fail(int error) {
  throw AppError::other("traceroute: " + std::system_category().message(error));
}

int udp_socket(const asio::ip::address& target, int hop_limit) {
  const bool v6 = target.is_v6();
  UniqueFd socket(
      ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!socket.valid()) fail(errno);
  const int on = 1;
  // Both options have to be set before the send: the hop count decides which router answers, and
  // without RECVERR the kernel would not queue the ICMP error together with its sender's address.
  const bool set =
      v6 ? ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hop_limit,
                        sizeof hop_limit) == 0 &&
               ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on) == 0
         : ::setsockopt(socket.get(), IPPROTO_IP, IP_TTL, &hop_limit, sizeof hop_limit) == 0 &&
               ::setsockopt(socket.get(), IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0;
  if (!set) fail(errno);
  return socket.release();
}

// Sorts send errors: true leaves the hop unanswered, false makes the constructor throw. EAGAIN
// belongs here because the socket is non-blocking and a full send buffer reports it.
bool destination_refused(int error) {
  switch (error) {
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
    case EPERM:
    case EACCES:
    case ENOBUFS:
    case EAGAIN:
      return true;
    default:
      return false;
  }
}

std::optional<asio::ip::address> offender_address(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return asio::ip::address_v4(ntohl(v4->sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), v6->sin6_addr.s6_addr, bytes.size());
    return asio::ip::address_v6(bytes);
  }
  // Another family means the kernel recorded no usable sender, and the caller skips that entry.
  return std::nullopt;
}

}  // namespace

TtlProbe::TtlProbe(const asio::any_io_executor& executor, std::shared_ptr<Wakeup> wakeup,
                   const asio::ip::address& target, int hop_limit, std::uint16_t port)
    : socket_(executor, udp_socket(target, hop_limit)), wakeup_(std::move(wakeup)) {
  const std::array<std::uint8_t, 32> payload{};
  sockaddr_storage to{};
  socklen_t to_size = 0;
  if (target.is_v6()) {
    auto& address = reinterpret_cast<sockaddr_in6&>(to);
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    const auto bytes = target.to_v6().to_bytes();
    std::memcpy(address.sin6_addr.s6_addr, bytes.data(), bytes.size());
    address.sin6_scope_id = target.to_v6().scope_id();
    to_size = sizeof address;
  } else {
    auto& address = reinterpret_cast<sockaddr_in&>(to);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(target.to_v4().to_uint());
    to_size = sizeof address;
  }
  // Taken before sendto, so an answer can never appear to predate its datagram.
  sent_at_ = std::chrono::steady_clock::now();
  if (::sendto(socket_.native_handle(), payload.data(), payload.size(), 0,
               reinterpret_cast<sockaddr*>(&to), to_size) < 0) {
    if (!destination_refused(errno)) fail(errno);
    unsent_ = true;
  }
}

TtlProbe::~TtlProbe() {
  std::error_code ignored;
  socket_.close(ignored);
}

std::optional<TtlAnswer> TtlProbe::answer() {
  if (unsent_) return std::nullopt;
  // The wait is queued before the queue is read: an answer filed after the read wakes it, and
  // one filed before it is found by the read.
  if (!waiting_ || heard_->load()) {
    heard_->store(false);
    waiting_ = true;
    socket_.async_wait(asio::posix::stream_descriptor::wait_error,
                       [heard = heard_, wakeup = wakeup_](const std::error_code& error) {
                         if (!error) heard->store(true);
                         wakeup->notify();
                       });
  }
  return read_error_queue();
}

std::optional<TtlAnswer> TtlProbe::read_error_queue() {
  // Each successful recvmsg removes one queued message, so messages without a usable answer are
  // dropped and the loop ends when the queue is empty.
  for (;;) {
    std::array<std::uint8_t, 256> data;
    alignas(cmsghdr) std::array<char, 512> control;
    iovec part{data.data(), data.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    if (::recvmsg(socket_.native_handle(), &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // nothing filed yet
    }
    const auto at = std::chrono::steady_clock::now();
    for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr;
         entry = CMSG_NXTHDR(&message, entry)) {
      const bool v4 = entry->cmsg_level == IPPROTO_IP && entry->cmsg_type == IP_RECVERR;
      const bool v6 = entry->cmsg_level == IPPROTO_IPV6 && entry->cmsg_type == IPV6_RECVERR;
      if (!v4 && !v6) continue;
      sock_extended_err error;
      std::memcpy(&error, CMSG_DATA(entry), sizeof error);
      if (error.ee_origin != SO_EE_ORIGIN_ICMP && error.ee_origin != SO_EE_ORIGIN_ICMP6) continue;
      // The type numbers depend on the family: 3 is "unreachable" in ICMP but "time exceeded" in
      // ICMPv6, so they are compared only after v4 or v6 is known.
      const bool exceeded =
          v4 ? error.ee_type == ICMP_TIME_EXCEEDED : error.ee_type == ICMP6_TIME_EXCEEDED;
      const bool unreachable =
          v4 ? error.ee_type == ICMP_DEST_UNREACH : error.ee_type == ICMP6_DST_UNREACH;
      if (!exceeded && !unreachable) continue;
      // The offender's address follows the error record in the same control message.
      const auto* offender = SO_EE_OFFENDER(reinterpret_cast<sock_extended_err*>(CMSG_DATA(entry)));
      auto from = offender_address(offender);
      if (!from) continue;
      // The time runs until the queue was read, not until the kernel filed the answer: sent at 100
      // ms and read at 112.5 ms gives 12.5.
      return TtlAnswer{*from, std::chrono::duration<double, std::milli>(at - sent_at_).count(),
                       unreachable};
    }
  }
}

}  // namespace pel
