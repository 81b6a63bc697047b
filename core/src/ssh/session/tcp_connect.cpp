#include "ssh/session/tcp_connect.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <variant>

#include "platform/name_resolution.h"
#include "util/app_error.h"
#include "util/runtime.h"

namespace pel {
namespace {

using Clock = std::chrono::steady_clock;

using platform::AddrInfoList;

std::string system_text(int error_number) {
  char buffer[256];
  // The GNU form gives the text back, which may or may not be `buffer`.
  return strerror_r(error_number, buffer, sizeof buffer);
}

int milliseconds_left(Clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// The resolver cannot be interrupted, so it runs on the blocking pool and is abandoned when the
// deadline passes first; its late result is simply dropped.
AddrInfoList resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                     const std::string& target) {
  using Result = std::variant<AddrInfoList, platform::ResolveFailure>;
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  asio::post(Runtime::instance().blocking_pool(),
             [promise, host, port] { promise->set_value(platform::resolve_host(host, port)); });
  if (future.wait_until(deadline) != std::future_status::ready) {
    throw AppError::connect(target, "timed out").because(ErrorCause::connectionTimedOut);
  }
  auto result = future.get();
  if (auto* failure = std::get_if<platform::ResolveFailure>(&result)) {
    auto error = AppError::connect(target, failure->text);
    if (failure->unknown_name) error.because(ErrorCause::hostNotFound);
    throw error;
  }
  return std::move(std::get<AddrInfoList>(result));
}

// Stands for "the deadline passed" among the error numbers of one attempt.
constexpr int kDeadlinePassed = -1;

// One address: a connected socket, or the error number.
std::variant<UniqueFd, int> connect_one(const addrinfo& address, Clock::time_point deadline) {
  UniqueFd socket_fd(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                              address.ai_protocol));
  if (!socket_fd.valid()) return errno;
  if (::connect(socket_fd.get(), address.ai_addr, address.ai_addrlen) == 0) return socket_fd;
  if (errno != EINPROGRESS) return errno;
  while (true) {
    pollfd waiting{socket_fd.get(), POLLOUT, 0};
    const int ready = ::poll(&waiting, 1, milliseconds_left(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) return kDeadlinePassed;
    break;
  }
  int error_number = 0;
  socklen_t length = sizeof error_number;
  if (::getsockopt(socket_fd.get(), SOL_SOCKET, SO_ERROR, &error_number, &length) != 0)
    return errno;
  if (error_number != 0) return error_number;
  return socket_fd;
}

AppError tcp_timed_out(const std::string& target) {
  return AppError::connect(target, "timed out").because(ErrorCause::connectionTimedOut);
}

// Why the last address refused, where the page words it: the errors a user can act on.
std::optional<ErrorCause> tcp_failure_cause(int error_number) {
  switch (error_number) {
    case ECONNREFUSED:
      return ErrorCause::connectionRefused;
    case ETIMEDOUT:
      return ErrorCause::connectionTimedOut;
    case ENETUNREACH:
    case EHOSTUNREACH:
      return ErrorCause::hostUnreachable;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string target_text(const std::string& host, std::uint16_t port) {
  return host + ":" + std::to_string(port);
}

UniqueFd open_tcp_connection(const std::string& host, std::uint16_t port,
                             Clock::time_point deadline) {
  const std::string target = target_text(host, port);
  AddrInfoList addresses = resolve(host, port, deadline, target);
  if (!addresses)
    throw AppError::connect(target, "could not resolve to any address")
        .because(ErrorCause::hostNotFound);
  int last_error = 0;
  for (const addrinfo* address = addresses.get(); address != nullptr; address = address->ai_next) {
    if (Clock::now() >= deadline) throw tcp_timed_out(target);
    auto outcome = connect_one(*address, deadline);
    if (auto* connected = std::get_if<UniqueFd>(&outcome)) {
      // SSH carries many small request packets (SFTP, keystrokes): without this, each one
      // waits for the peer's delayed acknowledgement of the one before.
      int on = 1;
      ::setsockopt(connected->get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return std::move(*connected);
    }
    last_error = std::get<int>(outcome);
    if (last_error == kDeadlinePassed) throw tcp_timed_out(target);
  }
  auto failure = AppError::connect(target, system_text(last_error));
  if (auto cause = tcp_failure_cause(last_error)) failure.because(*cause);
  throw failure;
}

}  // namespace pel
