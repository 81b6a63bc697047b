// The system's name resolution (getaddrinfo). It blocks for as long as the system's resolver
// takes and cannot be interrupted, so callers run it on the blocking pool and stop waiting for
// it at their own limit.
#pragma once

#include <netdb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace pel::platform {

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

// Why a name did not resolve: the resolver's error text (the system's text for EAI_SYSTEM), and
// whether the resolver answered that the name has no address at all (rather than failing to
// ask).
struct ResolveFailure {
  std::string text;
  bool unknown_name = false;
};

// Stream-socket addresses of `host` with `port`, in the resolver's order, or why there are none.
// A successful answer may hold no address.
std::variant<AddrInfoList, ResolveFailure> resolve_host(const std::string& host,
                                                        std::uint16_t port);

// The port of a TCP service name in the system's services database (the local file on most
// systems, where "ssh" is 22); nothing when the database does not know the name.
std::optional<std::uint16_t> tcp_service_port(const std::string& name);

}  // namespace pel::platform
