// A tiny agent of our own placed between libssh and the user's agent. libssh's agent login
// tries every identity an agent lists and gives up at the first one the agent will not sign
// with; through this proxy it sees exactly the one identity we choose per attempt, so hidden
// certificates, the IdentitiesOnly filter and the next-identity-after-an-error rule are ours.
#pragma once

#include <mutex>
#include <optional>
#include <thread>

#include "ssh/session/agent_client.h"
#include "util/unique_fd.h"

namespace pel {

class AgentProxy {
 public:
  AgentProxy();
  // Stops serving; libssh's end of the socket then reads as a closed agent.
  ~AgentProxy();
  AgentProxy(const AgentProxy&) = delete;
  AgentProxy& operator=(const AgentProxy&) = delete;

  // The socket for libssh's side. Whoever takes it owns it.
  UniqueFd take_client_end() { return std::move(client_end_); }

  // From now on the proxy lists only `identity` and passes signing requests for it to
  // `upstream`. Call only while libssh is not talking to the proxy.
  void offer(AgentClient& upstream, const AgentIdentity& identity);
  // Lists nothing and signs nothing.
  void offer_nothing();

 private:
  void serve();
  ssh::Bytes answer(const ssh::Bytes& request);

  UniqueFd client_end_;
  UniqueFd our_end_;
  std::mutex lock_;
  AgentClient* upstream_ = nullptr;
  std::optional<AgentIdentity> offered_;
  std::thread server_;
};

}  // namespace pel
