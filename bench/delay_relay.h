// A relay on loopback that forwards every connection to a target port, holding each chunk a
// fixed time in each direction: a loopback connection with an added round trip, for the
// benchmarks that compare our SFTP use with OpenSSH's clients.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "util/unique_fd.h"

namespace pel::bench {

// Forwards every connection to `target_port`, delivering each chunk `delay` after it was read.
// Its threads end with it: the listener and every forwarded socket are shut down and joined.
class DelayRelay {
  using Clock = std::chrono::steady_clock;

 public:
  DelayRelay(std::uint16_t target_port, std::chrono::milliseconds delay)
      : target_(target_port), delay_(delay) {
    listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 16) != 0) {
      throw std::runtime_error("relay: cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    accepting_ = std::thread([this] { accept_loop(); });
  }

  ~DelayRelay() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    accepting_.join();
    std::vector<std::shared_ptr<Pipe>> pipes;
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
      for (const auto& socket : sockets_) ::shutdown(socket.get(), SHUT_RDWR);
      pipes = pipes_;
    }
    for (const auto& pipe : pipes) {
      std::lock_guard guard(pipe->lock);
      pipe->ended = true;
      pipe->chunks.clear();
      pipe->changed.notify_all();
    }
    for (auto& thread : threads_) thread.join();
  }

  DelayRelay(const DelayRelay&) = delete;
  DelayRelay& operator=(const DelayRelay&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  struct Pipe {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::pair<Clock::time_point, std::string>> chunks;
    bool ended = false;
  };

  // A router forwards each segment as it comes: no waiting to coalesce small writes, which
  // would add delayed-ACK stalls that no real path has.
  static void no_delay(int socket) {
    int one = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }

  void accept_loop() {
    for (;;) {
      UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client.valid()) return;
      UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(target_);
      if (::connect(server.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        continue;
      }
      no_delay(client.get());
      no_delay(server.get());
      std::lock_guard guard(lock_);
      if (stopping_) return;
      forward(client.get(), server.get());
      forward(server.get(), client.get());
      sockets_.push_back(std::move(client));
      sockets_.push_back(std::move(server));
    }
  }

  // One direction: a reader stamps chunks, a writer sends each when its time has come.
  // Called with `lock_` held.
  void forward(int from, int to) {
    auto pipe = std::make_shared<Pipe>();
    pipes_.push_back(pipe);
    auto delay = delay_;
    threads_.emplace_back([from, pipe, delay] {
      std::vector<char> buffer(256 * 1024);
      for (;;) {
        ssize_t n = ::read(from, buffer.data(), buffer.size());
        std::lock_guard guard(pipe->lock);
        if (n <= 0 || pipe->ended) {
          pipe->ended = true;
          pipe->changed.notify_all();
          return;
        }
        pipe->chunks.emplace_back(Clock::now() + delay,
                                  std::string(buffer.data(), static_cast<std::size_t>(n)));
        pipe->changed.notify_all();
      }
    });
    threads_.emplace_back([to, pipe] {
      for (;;) {
        std::pair<Clock::time_point, std::string> chunk;
        {
          std::unique_lock guard(pipe->lock);
          pipe->changed.wait(guard, [&] { return !pipe->chunks.empty() || pipe->ended; });
          if (pipe->chunks.empty()) {
            ::shutdown(to, SHUT_WR);
            return;
          }
          chunk = std::move(pipe->chunks.front());
          pipe->chunks.pop_front();
        }
        std::this_thread::sleep_until(chunk.first);
        std::size_t done = 0;
        while (done < chunk.second.size()) {
          ssize_t n = ::write(to, chunk.second.data() + done, chunk.second.size() - done);
          if (n <= 0) return;
          done += static_cast<std::size_t>(n);
        }
      }
    });
  }

  std::uint16_t target_;
  std::chrono::milliseconds delay_;
  UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::thread accepting_;
  std::mutex lock_;
  bool stopping_ = false;
  std::vector<UniqueFd> sockets_;
  std::vector<std::shared_ptr<Pipe>> pipes_;
  std::vector<std::thread> threads_;
};

}  // namespace pel::bench
