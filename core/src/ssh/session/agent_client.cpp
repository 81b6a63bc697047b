/*
 * Frames SSH agent messages on a Unix stream socket as a four-byte big-endian length and then that
 * many bytes, the first being the message type. The framing functions rest on loops that finish
 * partial writes and reads, and take a bare descriptor, so the proxy uses them on its own socket
 * too. A client works in turns: a request is written and its reply read before the call returns,
 * and the identity list is one such exchange, parsed afterwards.
 */
#include "ssh/session/agent_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ssh/keys/public_key.h"
#include "util/app_error.h"

namespace pel {
namespace {

// Generous for any identity list; a larger length means the stream is not an agent's.
constexpr std::uint32_t kLargestMessage = 256 * 1024;

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE; without it SIGPIPE would by
    // default end the process.
    const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool read_all(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    // Zero is end of stream, so a message cut off partway is a failure, not a shorter message.
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

bool write_agent_message(int fd, const ssh::Bytes& message) {
  const auto size = static_cast<std::uint32_t>(message.size());
  // Shifts give big-endian whatever the host order: 300 bytes become 00 00 01 2c.
  const std::uint8_t length[4] = {std::uint8_t(size >> 24), std::uint8_t(size >> 16),
                                  std::uint8_t(size >> 8), std::uint8_t(size)};
  return write_all(fd, length, 4) && write_all(fd, message.data(), message.size());
}

std::optional<ssh::Bytes> read_agent_message(int fd) {
  std::uint8_t length[4];
  if (!read_all(fd, length, 4)) return std::nullopt;
  const std::uint32_t size = (std::uint32_t(length[0]) << 24) | (std::uint32_t(length[1]) << 16) |
                             (std::uint32_t(length[2]) << 8) | std::uint32_t(length[3]);
  // Checked before the buffer is allocated, as the prefix could claim almost 4 GiB. Refusing zero
  // also lets callers take front() as the type byte without a check of their own.
  if (size == 0 || size > kLargestMessage) return std::nullopt;
  ssh::Bytes message(size);
  if (!read_all(fd, message.data(), size)) return std::nullopt;
  return message;
}

std::optional<AgentClient> AgentClient::connect(const std::filesystem::path& socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_path.string();
  // The copy below includes the terminating NUL, so the path must be shorter than sun_path: with
  // Linux's 108 bytes, 107 fit.
  if (path.empty() || path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return std::nullopt;
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::nullopt;
  return AgentClient(std::move(socket));
}

std::optional<ssh::Bytes> AgentClient::exchange(const ssh::Bytes& request) {
  if (!socket_.valid() || !write_agent_message(socket_.get(), request)) return std::nullopt;
  auto reply = read_agent_message(socket_.get());
  // A half-read stream cannot be trusted for the next request.
  if (!reply) socket_.reset();
  return reply;
}

std::optional<std::vector<AgentIdentity>> AgentClient::identities() {
  auto reply = exchange(ssh::Bytes{agent_message::kRequestIdentities});
  if (!reply || reply->front() != agent_message::kIdentitiesAnswer) return std::nullopt;
  try {
    ssh::WireReader reader(
        std::string_view(reinterpret_cast<const char*>(reply->data()) + 1, reply->size() - 1));
    // The count is only the agent's claim, so nothing is reserved from it; one too high runs the
    // reader out of bytes.
    const std::uint32_t count = reader.u32();
    std::vector<AgentIdentity> identities;
    for (std::uint32_t i = 0; i < count; ++i) {
      AgentIdentity identity;
      identity.blob = ssh::to_bytes(reader.string());
      (void)reader.string();  // the comment
      identity.is_certificate = ssh::is_certificate_key(identity.blob);
      identities.push_back(std::move(identity));
    }
    return identities;
  } catch (const ssh::WireError&) {
    return std::nullopt;  // a list cut short is no list
  }
}

}  // namespace pel
