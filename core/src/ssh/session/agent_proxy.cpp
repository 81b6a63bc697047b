/*
 * Answers agent requests on one end of a socket pair, from a thread that lives as long as the
 * proxy. The login code sets or clears the offered identity and its upstream agent under a lock,
 * and the thread reads both under the same lock for each request. A list request is answered from
 * the offer alone; a signing request goes upstream only when it names the offered key.
 */
#include "ssh/session/agent_proxy.h"

#include <sys/socket.h>

#include "util/app_error.h"

namespace pel {
namespace {

ssh::Bytes failure() {
  return ssh::Bytes{agent_message::kFailure};
}

ssh::Bytes identity_list(const std::optional<AgentIdentity>& offered) {
  ssh::WireWriter writer;
  // 0x0c is 12, the type byte kIdentitiesAnswer.
  writer.raw(std::string_view("\x0c", 1));
  writer.u32(offered ? 1 : 0);
  if (offered) {
    writer.string(offered->blob);
    writer.string(std::string_view());
  }
  return writer.byte_vector();
}

// The key blob a signing request names.
std::optional<ssh::Bytes> signing_key(const ssh::Bytes& request) {
  try {
    ssh::WireReader reader(
        std::string_view(reinterpret_cast<const char*>(request.data()) + 1, request.size() - 1));
    return ssh::to_bytes(reader.string());
  } catch (const ssh::WireError&) {
    return std::nullopt;
  }
}

}  // namespace

AgentProxy::AgentProxy() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw AppError::other("could not make the agent socket pair");
  }
  client_end_ = UniqueFd(ends[0]);
  our_end_ = UniqueFd(ends[1]);
  // Started last, since serve() reads from our_end_ at once.
  server_ = std::thread([this] { serve(); });
}

AgentProxy::~AgentProxy() {
  ::shutdown(our_end_.get(), SHUT_RDWR);
  // The shutdown above ends the thread's blocked read; without it this join could wait forever.
  server_.join();
}

void AgentProxy::offer(AgentClient& upstream, const AgentIdentity& identity) {
  std::lock_guard guard(lock_);
  // Only a pointer is kept, so the client must stay alive until the next offer or offer_nothing().
  upstream_ = &upstream;
  offered_ = identity;
}

void AgentProxy::offer_nothing() {
  std::lock_guard guard(lock_);
  upstream_ = nullptr;
  offered_.reset();
}

void AgentProxy::serve() {
  while (auto request = read_agent_message(our_end_.get())) {
    if (!write_agent_message(our_end_.get(), answer(*request))) return;
  }
}

ssh::Bytes AgentProxy::answer(const ssh::Bytes& request) {
  // Held through the upstream exchange as well, so offer_nothing() cannot return while a signature
  // is still using the client.
  std::lock_guard guard(lock_);
  switch (request.front()) {
    case agent_message::kRequestIdentities:
      return identity_list(offered_);
    case agent_message::kSignRequest: {
      auto key = signing_key(request);
      if (!offered_ || !upstream_ || !key || *key != offered_->blob) return failure();
      auto reply = upstream_->exchange(request);
      return reply ? std::move(*reply) : failure();
    }
    default:
      return failure();
  }
}

}  // namespace pel
