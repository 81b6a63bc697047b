// Loopback listeners that misbehave on purpose, for connection time-limit tests.
#pragma once

#include <cstdint>
#include <vector>

#include "util/unique_fd.h"

namespace pel::test {

// A listener whose accept queue is full and never drained: further connection attempts get no
// answer at all, as with a host that drops packets.
class FullBacklogListener {
 public:
  FullBacklogListener();
  std::uint16_t port() const { return port_; }

 private:
  UniqueFd listener_;
  std::vector<UniqueFd> fillers_;
  std::uint16_t port_ = 0;
};

// A listener that lets the kernel accept connections but never says a word; on a port of its
// own, or on the one given.
class SilentListener {
 public:
  explicit SilentListener(std::uint16_t port = 0);
  std::uint16_t port() const { return port_; }

 private:
  UniqueFd listener_;
  std::uint16_t port_ = 0;
};

// A loopback port nothing listens on.
std::uint16_t closed_loopback_port();

// A client socket connected to 127.0.0.1:`port`, or an empty one (errno says why).
UniqueFd connect_to_loopback(std::uint16_t port);

}  // namespace pel::test
