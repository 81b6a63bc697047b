#include "platform/name_resolution.h"

#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace pel::platform {

std::variant<AddrInfoList, std::string> resolve_host(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (rc == EAI_SYSTEM) return std::system_category().message(errno);
  if (rc != 0) return std::string(gai_strerror(rc));
  return AddrInfoList(list);
}

}  // namespace pel::platform
