// The TCP half of making a connection: name resolution and the connection to each address in
// turn, all bounded by one deadline. The socket is ours; libssh is only lent it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "util/unique_fd.h"

namespace pel {

// Throws connect "could not connect to {target}: {reason}" with the resolver's or the
// system's text, "could not resolve to any address", or "timed out" when the deadline passes.
UniqueFd open_tcp_connection(const std::string& host, std::uint16_t port,
                             std::chrono::steady_clock::time_point deadline);

// "{host}:{port}", the destination named in connection failures.
std::string target_text(const std::string& host, std::uint16_t port);

}  // namespace pel
