// Talking to an SSH agent over its Unix socket: the identity list and passing one request
// through. Only what logging in needs; keys are never added or removed here.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ssh/keys/key_bytes.h"
#include "util/unique_fd.h"

namespace pel {

namespace agent_message {
inline constexpr std::uint8_t kFailure = 5;
inline constexpr std::uint8_t kRequestIdentities = 11;
inline constexpr std::uint8_t kIdentitiesAnswer = 12;
inline constexpr std::uint8_t kSignRequest = 13;
}  // namespace agent_message

struct AgentIdentity {
  ssh::Bytes blob;
  bool is_certificate = false;  // the comment is never needed
};

class AgentClient {
 public:
  // Nothing when the socket cannot be reached.
  static std::optional<AgentClient> connect(const std::filesystem::path& socket_path);

  // Nothing when the agent does not answer with a list.
  std::optional<std::vector<AgentIdentity>> identities();

  // Sends one request (type byte and body) and gives the agent's reply the same way; nothing
  // when the agent cannot be talked to.
  std::optional<ssh::Bytes> exchange(const ssh::Bytes& request);

 private:
  explicit AgentClient(UniqueFd socket) : socket_(std::move(socket)) {}
  UniqueFd socket_;
};

// Reads and writes one length-prefixed agent message on a stream socket.
bool write_agent_message(int fd, const ssh::Bytes& message);
std::optional<ssh::Bytes> read_agent_message(int fd);

}  // namespace pel
