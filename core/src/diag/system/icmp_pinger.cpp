/*
 * Sends ICMP echo requests over one socket and matches the replies to the probes waiting for them.
 * An echo registers a slot under its 16-bit sequence number, sends its packet and sleeps on the
 * probe's wake-up; a single receive loop finds the slot for a reply, stores the time there and
 * wakes the probe. Both sides share one SocketState, kept alive by whichever of them still uses
 * it. There is no lock, so echoes must run on the strand given to open_icmp_pinger. A socket
 * failure marks all waiting slots, and later echoes fail at once.
 */
#include "diag/system/icmp_pinger.h"

#include <arpa/inet.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/generic/datagram_protocol.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <span>

#include "util/unique_fd.h"

namespace pel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kEchoRequestV4 = 8;
constexpr std::uint8_t kEchoReplyV4 = 0;
constexpr std::uint8_t kEchoRequestV6 = 128;
constexpr std::uint8_t kEchoReplyV6 = 129;
constexpr std::size_t kIcmpHeaderSize = 8;

// What the receiving side tells one waiting echo: it sets rtt_ms or failed and then notifies the
// wake-up, and the echo looks at both when it wakes.
struct EchoSlot {
  std::shared_ptr<Wakeup> wakeup;
  Clock::time_point sent_at;
  std::optional<double> rtt_ms;
  bool failed = false;
};

struct SocketState {
  SocketState(const asio::any_io_executor& strand, asio::generic::datagram_protocol protocol,
              int fd, bool raw, asio::ip::address target, std::uint16_t identifier)
      : socket(strand, protocol, fd), raw(raw), target(std::move(target)), identifier(identifier) {}

  // Raw sockets too: only receive_from is used, which reads one message either way.
  asio::generic::datagram_protocol::socket socket;
  // The pending receive writes into buffer and sender, so both must stay in place until its
  // handler runs.
  std::array<std::uint8_t, 2048> buffer;
  asio::generic::datagram_protocol::endpoint sender;
  const bool raw;
  const asio::ip::address target;
  // Ours on a raw socket; on a datagram socket the kernel writes its own and filters by it.
  const std::uint16_t identifier;
  // Keyed by the sequence number as sent in the packet; each echo takes its own entry out when it
  // ends.
  std::map<std::uint16_t, std::shared_ptr<EchoSlot>> pending;
  // Set by fail_all and not cleared again: the pinger sends nothing after that.
  bool failed = false;
};

// The Internet checksum (RFC 1071) of `data`.
std::uint16_t internet_checksum(std::span<const std::uint8_t> data) {
  // Sums big-endian 16-bit words; an odd last byte counts as the high half of a word. Carries are
  // folded back in: 0x1fffe becomes 0xfffe + 1 = 0xffff, whose complement is 0. A packet summed
  // with its correct checksum in place gives that same 0, which echo_reply_seq tests for.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2)
    sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
  if (data.size() % 2 != 0) sum += static_cast<std::uint32_t>(data.back() << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum & 0xffff);
}

std::uint16_t read_u16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

// Errors that concern the destination or a passing shortage, not the socket: the echo is lost.
bool destination_error(int error) {
  switch (error) {
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
    case ECONNREFUSED:
    case EPERM:
    case EACCES:
    case ENOBUFS:
    case EAGAIN:
    case EINTR:
      return true;
    default:
      return false;
  }
}

// The slots stay in pending; each echo sees its mark when it wakes and removes its own entry.
void fail_all(SocketState& state) {
  state.failed = true;
  for (auto& [seq, slot] : state.pending) {
    slot->failed = true;
    slot->wakeup->notify();
  }
}

bool from_target(const SocketState& state, const sockaddr_storage& from) {
  if (state.target.is_v4()) {
    if (from.ss_family != AF_INET) return false;
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(from);
    // The socket address is in network byte order and to_uint gives host order, hence ntohl.
    return ntohl(v4.sin_addr.s_addr) == state.target.to_v4().to_uint();
  }
  if (from.ss_family != AF_INET6) return false;
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(from);
  const auto bytes = state.target.to_v6().to_bytes();
  return std::memcmp(v6.sin6_addr.s6_addr, bytes.data(), bytes.size()) == 0;
}

// The sequence number of an echo reply to this socket's echoes, or nothing for anything else
// the socket sees (a raw socket sees every ICMP message of the family).
std::optional<std::uint16_t> echo_reply_seq(const SocketState& state,
                                            std::span<const std::uint8_t> packet,
                                            const sockaddr_storage& from) {
  if (!from_target(state, from)) return std::nullopt;
  const bool v6 = state.target.is_v6();
  if (state.raw && !v6) {
    // A raw IPv4 socket gets the IP header as well.
    if (packet.size() < 20 || packet[0] >> 4 != 4) return std::nullopt;
    // The low four bits give the header length in 32-bit words: 5 means 20 bytes, and IP options
    // make it longer.
    const std::size_t header = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
    if (header < 20 || packet.size() < header + kIcmpHeaderSize || packet[9] != IPPROTO_ICMP)
      return std::nullopt;
    packet = packet.subspan(header);
    if (internet_checksum(packet) != 0) return std::nullopt;
  }
  // From here on the packet starts at the ICMP header in every case, as a raw IPv6 socket, unlike
  // a raw IPv4 one, delivers no IP header.
  if (packet.size() < kIcmpHeaderSize) return std::nullopt;
  if (packet[0] != (v6 ? kEchoReplyV6 : kEchoReplyV4) || packet[1] != 0) return std::nullopt;
  if (state.raw && read_u16(&packet[4]) != state.identifier) return std::nullopt;
  return read_u16(&packet[6]);
}

void take_reply(SocketState& state, std::size_t size) {
  // Taken before anything else, so that checking the packet adds nothing to the measured time.
  const auto at = Clock::now();
  sockaddr_storage from{};
  std::memcpy(&from, state.sender.data(), std::min<std::size_t>(state.sender.size(), sizeof from));
  auto seq = echo_reply_seq(state, {state.buffer.data(), size}, from);
  if (!seq) return;
  auto found = state.pending.find(*seq);
  // A reply can arrive after its echo gave up, or arrive twice; the first one keeps its time.
  if (found == state.pending.end() || found->second->rtt_ms) return;
  auto& slot = *found->second;
  slot.rtt_ms = std::chrono::duration<double, std::milli>(at - slot.sent_at).count();
  slot.wakeup->notify();
}

// The socket's one reader, until the socket is closed or fails.
void read_replies(std::shared_ptr<SocketState> state) {
  auto& buffer = state->buffer;
  auto& sender = state->sender;
  // Only one receive is pending at a time, and its handler starts the next. The captured state
  // keeps the buffer alive meanwhile.
  state->socket.async_receive_from(asio::buffer(buffer), sender,
                                   [state](const std::error_code& error, std::size_t size) {
                                     if (error == asio::error::operation_aborted)
                                       return;  // closed with the pinger
                                     // An error about a destination can surface on a receive too.
                                     // Reading goes on after it, because stopping would leave the
                                     // waiting echoes without their replies.
                                     if (error && !destination_error(error.value())) {
                                       fail_all(*state);
                                       return;
                                     }
                                     if (!error) take_reply(*state, size);
                                     read_replies(state);
                                   });
}

// 0, or the errno of a failed send.
int send_echo(SocketState& state, std::uint16_t seq) {
  // Starts zeroed because the checksum has to be computed with its own field at 0.
  std::array<std::uint8_t, kIcmpHeaderSize + kEchoDataSize> packet{};
  const bool v6 = state.target.is_v6();
  packet[0] = v6 ? kEchoRequestV6 : kEchoRequestV4;
  packet[4] = static_cast<std::uint8_t>(state.identifier >> 8);
  packet[5] = static_cast<std::uint8_t>(state.identifier & 0xff);
  packet[6] = static_cast<std::uint8_t>(seq >> 8);
  packet[7] = static_cast<std::uint8_t>(seq & 0xff);
  // ICMPv6 and datagram sockets get their checksum from the kernel; raw IPv4 needs ours.
  if (!v6) {
    const auto sum = internet_checksum(packet);
    packet[2] = static_cast<std::uint8_t>(sum >> 8);
    packet[3] = static_cast<std::uint8_t>(sum & 0xff);
  }
  sockaddr_storage to{};
  socklen_t to_size = 0;
  if (v6) {
    auto& address = reinterpret_cast<sockaddr_in6&>(to);
    address.sin6_family = AF_INET6;
    const auto bytes = state.target.to_v6().to_bytes();
    std::memcpy(address.sin6_addr.s6_addr, bytes.data(), bytes.size());
    // A link-local address is ambiguous without the interface that its scope names.
    address.sin6_scope_id = state.target.to_v6().scope_id();
    to_size = sizeof address;
  } else {
    auto& address = reinterpret_cast<sockaddr_in&>(to);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(state.target.to_v4().to_uint());
    to_size = sizeof address;
  }
  // With MSG_DONTWAIT a full send buffer gives EAGAIN instead of blocking the strand, and the echo
  // then counts as lost.
  const auto sent = ::sendto(state.socket.native_handle(), packet.data(), packet.size(),
                             MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), to_size);
  return sent < 0 ? errno : 0;
}

class IcmpSocketPinger final : public Pinger {
 public:
  IcmpSocketPinger(asio::any_io_executor strand, std::shared_ptr<SocketState> state)
      : strand_(std::move(strand)), state_(std::move(state)) {
    // The reader holds the state and not the pinger, so it does not keep the pinger alive.
    read_replies(state_);
  }

  // The last holder may let go on any thread; the socket is only touched on the strand.
  ~IcmpSocketPinger() override {
    // The job has its own reference to the state, as the pinger is gone by the time it runs.
    // Closing ends the pending receive with operation_aborted, which stops the reader.
    asio::post(strand_, [state = state_] {
      std::error_code ignored;
      state->socket.close(ignored);
    });
  }

  asio::awaitable<ProbeOutcome> echo(std::uint32_t seq, ProbeControl& control) override {
    // Kept in the coroutine frame, so the state survives a pinger released while this echo is
    // waiting.
    auto state = state_;
    if (state->failed) co_return probe_outcome::IcmpFailed{};
    // Wraps past 65535: seq 65536 goes out as 0.
    const auto icmp_seq = static_cast<std::uint16_t>(seq & 0xffff);
    auto slot = std::make_shared<EchoSlot>();
    slot->wakeup = control.wakeup;
    state->pending[icmp_seq] = slot;
    // Takes the entry out however the coroutine ends, even if its frame is destroyed while
    // waiting. The slot is compared because a later echo with the same 16-bit number may have
    // replaced the entry, and that one must stay.
    struct Forget {
      SocketState& state;
      std::uint16_t seq;
      const EchoSlot* slot;
      ~Forget() {
        auto found = state.pending.find(seq);
        if (found != state.pending.end() && found->second.get() == slot) state.pending.erase(found);
      }
    } forget{*state, icmp_seq, slot.get()};

    // Both the response time and the limit below count from this moment.
    slot->sent_at = Clock::now();
    const int error = send_echo(*state, icmp_seq);
    if (error != 0) {
      if (destination_error(error)) co_return probe_outcome::Lost{};
      fail_all(*state);
      co_return probe_outcome::IcmpFailed{};
    }
    auto executor = co_await asio::this_coro::executor;
    // Notifies the same wake-up as a reply, a failure or an abort, so a single wait covers them
    // all.
    WakeTimer limit(executor, control.wakeup);
    limit.set(slot->sent_at + kEchoLimit);
    // A wake-up does not say what caused it, so everything is checked each time round. The answer
    // comes before the limit: a reply already taken still counts when both are due.
    for (;;) {
      if (control.aborted) co_return probe_outcome::Lost{};
      if (slot->rtt_ms) co_return probe_outcome::Answered{*slot->rtt_ms, std::nullopt};
      if (slot->failed) co_return probe_outcome::IcmpFailed{};
      if (limit.due()) co_return probe_outcome::Lost{};
      co_await control.wakeup->wait();
    }
  }

 private:
  asio::any_io_executor strand_;
  std::shared_ptr<SocketState> state_;
};

std::uint16_t random_identifier() {
  std::random_device source;
  return static_cast<std::uint16_t>(source() & 0xffff);
}

}  // namespace

std::shared_ptr<Pinger> open_icmp_pinger(const asio::any_io_executor& strand,
                                         const asio::ip::address& target) {
  const bool v6 = target.is_v6();
  const int family = v6 ? AF_INET6 : AF_INET;
  const int protocol = v6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP};
  bool raw = false;
  // Linux grants ICMP datagram sockets to the groups in ping_group_range without further rights,
  // while the raw socket tried next needs CAP_NET_RAW. When both are refused the caller gets null,
  // on which the ping run turns to the system ping.
  UniqueFd socket(::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol));
  if (!socket.valid()) {
    raw = true;
    socket = UniqueFd(::socket(family, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol));
  }
  if (!socket.valid()) return nullptr;

  const int ttl = kEchoTtl;
  if (v6) {
    ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl);
    if (raw) {
      // Lets only echo replies through, so that other ICMPv6 traffic such as neighbour discovery
      // does not wake the reader.
      icmp6_filter filter;
      ICMP6_FILTER_SETBLOCKALL(&filter);
      ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
      ::setsockopt(socket.get(), IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
    }
  } else {
    ::setsockopt(socket.get(), IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
  }
  // release hands the descriptor over to the asio socket, which closes it from then on. The random
  // identifier tells this pinger's replies from those to other raw pingers on the machine.
  auto state =
      std::make_shared<SocketState>(strand, asio::generic::datagram_protocol(family, protocol),
                                    socket.release(), raw, target, raw ? random_identifier() : 0);
  return std::make_shared<IcmpSocketPinger>(strand, std::move(state));
}

}  // namespace pel
