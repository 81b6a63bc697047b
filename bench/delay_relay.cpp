#include "delay_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>

namespace pel::bench {

namespace {

using Clock = std::chrono::steady_clock;

int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One direction: a reader queues what arrives with its due time, a writer sends it when due.
void pump(int from, int to, std::chrono::milliseconds delay) {
  struct Piece {
    Clock::time_point due;
    std::string bytes;
  };
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Piece> queue;
  bool ended = false;
  std::thread writer([&] {
    for (;;) {
      Piece piece;
      {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return ended || !queue.empty(); });
        if (queue.empty()) break;
        piece = std::move(queue.front());
        queue.pop_front();
      }
      std::this_thread::sleep_until(piece.due);
      std::size_t done = 0;
      while (done < piece.bytes.size()) {
        ssize_t n = ::send(to, piece.bytes.data() + done, piece.bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
      }
    }
    ::shutdown(to, SHUT_WR);
  });
  std::string buffer(256 * 1024, '\0');
  for (;;) {
    ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    std::lock_guard guard(lock);
    queue.push_back({Clock::now() + delay, buffer.substr(0, static_cast<std::size_t>(n))});
    changed.notify_one();
  }
  {
    std::lock_guard guard(lock);
    ended = true;
    changed.notify_one();
  }
  writer.join();
}

}  // namespace

DelayRelay::DelayRelay(std::uint16_t target_port, std::chrono::milliseconds one_way_delay)
    : target_port_(target_port), delay_(one_way_delay) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0)
    throw std::runtime_error("relay: cannot listen");
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

DelayRelay::~DelayRelay() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
}

void DelayRelay::accept_loop() {
  for (;;) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 200) < 0 || stopping_) return;
    if (!(waiting.revents & POLLIN)) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int server = connect_loopback(target_port_);
    if (server < 0) {
      ::close(client);
      continue;
    }
    auto delay = delay_;
    std::thread([client, server, delay] {
      std::thread back([client, server, delay] { pump(server, client, delay); });
      pump(client, server, delay);
      back.join();
      ::close(client);
      ::close(server);
    }).detach();
  }
}

}  // namespace pel::bench
