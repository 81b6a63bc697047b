/*
 * Wraps the C library's blocking lookups of host addresses and TCP service names, turning their
 * error codes into return values.
 */
#include "platform/name_resolution.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace pel::platform {

std::variant<AddrInfoList, ResolveFailure> resolve_host(const std::string& host,
                                                        std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port is always passed as digits, so no service name lookup is needed.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  // Here the real reason is in errno, which must be read before another call changes it.
  if (rc == EAI_SYSTEM) return ResolveFailure{std::system_category().message(errno)};
  if (rc != 0) return ResolveFailure{gai_strerror(rc), rc == EAI_NONAME || rc == EAI_NODATA};
  return AddrInfoList(list);
}

std::optional<std::uint16_t> tcp_service_port(const std::string& name) {
  // A name cut short at a NUL byte would be a different name.
  if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  servent entry{};
  servent* found = nullptr;
  std::vector<char> buffer(1024);
  while (::getservbyname_r(name.c_str(), "tcp", &entry, buffer.data(), buffer.size(), &found) ==
             ERANGE &&
         buffer.size() < 1024 * 1024) {
    // ERANGE means the entry did not fit; the buffer doubles from 1 KiB, with a last try at 1 MiB.
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return std::nullopt;
  // s_port is in network byte order.
  return ntohs(static_cast<std::uint16_t>(found->s_port));
}

}  // namespace pel::platform
