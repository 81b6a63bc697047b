#include "support/tcp_listeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace pel::test {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Listens on `port` (0: any free one) and gives the port in `port`.
UniqueFd listen_on_loopback(int backlog, std::uint16_t& port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int reuse = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  auto address = loopback(port);
  socklen_t length = sizeof address;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), backlog) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("could not listen on loopback");
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

FullBacklogListener::FullBacklogListener() {
  listener_ = listen_on_loopback(0, port_);
  // With a backlog of 0 the queue holds one connection; a few more attempts make sure it is
  // full whatever the kernel rounds the backlog to. Those beyond it simply stay unanswered.
  for (int i = 0; i < 4; ++i) {
    UniqueFd filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    auto address = loopback(port_);
    ::connect(filler.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers_.push_back(std::move(filler));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

SilentListener::SilentListener(std::uint16_t port) : port_(port) {
  listener_ = listen_on_loopback(16, port_);
}

std::uint16_t closed_loopback_port() {
  std::uint16_t port = 0;
  listen_on_loopback(1, port);  // closed again at once
  return port;
}

UniqueFd connect_to_loopback(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = loopback(port);
  if (!fd.valid() ||
      ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return UniqueFd();
  }
  return fd;
}

}  // namespace pel::test
