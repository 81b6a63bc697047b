// A TCP relay on 127.0.0.1 that holds every byte for a fixed time in each direction, so a
// loopback connection behaves like one with a round trip of twice that delay.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace pel::bench {

class DelayRelay {
 public:
  DelayRelay(std::uint16_t target_port, std::chrono::milliseconds one_way_delay);
  ~DelayRelay();
  DelayRelay(const DelayRelay&) = delete;
  DelayRelay& operator=(const DelayRelay&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  void accept_loop();

  std::uint16_t target_port_;
  std::chrono::milliseconds delay_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
};

}  // namespace pel::bench
