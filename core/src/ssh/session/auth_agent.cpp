/*
 * Tries the identities of up to two agents, one login attempt per identity. Each agent is
 * connected and listed here directly, while libssh talks to a proxy that is told before each
 * attempt which single identity to show. One proxy serves both agents and outlives their
 * connections, so the offer is withdrawn before a connection closes. An agent that yields neither
 * a login nor a refusal leaves the turn to the next.
 */
#include "ssh/session/auth_agent.h"

#include <memory>

#include "ssh/session/agent_proxy.h"

namespace pel {
namespace {

// The proxy is handed to libssh once, the first time an identity is offered, and serves every
// agent of this login.
class ProxyForSession {
 public:
  explicit ProxyForSession(ssh_session session) : session_(session) {}
  AgentProxy& get() {
    // Made on first use, so a login with no identity to offer starts no proxy thread.
    if (!proxy_) {
      proxy_ = std::make_unique<AgentProxy>();
      // release() gives up ownership, so the descriptor stays open for libssh when the temporary
      // UniqueFd is destroyed.
      ssh_set_agent_socket(session_, proxy_->take_client_end().release());
    }
    return *proxy_;
  }
  // The agent behind the last offer is about to go.
  void withdraw() {
    if (proxy_) proxy_->offer_nothing();
  }

 private:
  ssh_session session_;
  std::unique_ptr<AgentProxy> proxy_;
};

struct LoopResult {
  bool authenticated = false;
  // Set only when the server refused a key or accepted it as one step of several; stays empty if
  // every attempt ended in an error.
  std::optional<int> last_failure;
};

LoopResult try_identities(const AuthContext& context, AgentClient& agent,
                          const std::vector<AgentIdentity>& identities,
                          const std::optional<std::vector<ssh::PublicKey>>& allowed,
                          ProxyForSession& proxy) {
  LoopResult result;
  for (const auto& identity : identities) {
    if (identity.is_certificate) continue;
    // No list at all lets every key through, while an empty list lets none through.
    if (allowed && !agent_identity_allowed(identity.blob, *allowed)) continue;
    // Must come before the login call, which asks the proxy for its list and signature.
    proxy.get().offer(agent, identity);
    const int rc = finish_auth_call(context.transport,
                                    [&] { return ssh_userauth_agent(context.session(), nullptr); });
    if (rc == SSH_AUTH_SUCCESS) {
      result.authenticated = true;
      return result;
    }
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
      result.last_failure = ssh_userauth_list(context.session(), nullptr);
    }
    // SSH_AUTH_ERROR: the agent would not sign, or the request failed; the next identity may
    // still do.
  }
  return result;
}

// Nothing when the agent is unreachable or lists nothing usable.
std::optional<AgentOutcome> try_agent(const AuthContext& context,
                                      const std::optional<std::filesystem::path>& socket,
                                      const std::optional<std::vector<ssh::PublicKey>>& allowed,
                                      ProxyForSession& proxy, RemainingMethods& remaining) {
  if (!socket) return std::nullopt;
  auto agent = AgentClient::connect(*socket);
  if (!agent) return std::nullopt;
  auto identities = agent->identities();
  if (!identities) return std::nullopt;
  auto result = try_identities(context, *agent, *identities, allowed, proxy);
  // The proxy still points at this function's local agent, which is destroyed on return.
  proxy.withdraw();
  if (result.authenticated) return AgentOutcome::authenticated;
  // With three keys that all end in SSH_AUTH_ERROR the next agent gets its turn; a single denial
  // among them gives failed instead.
  if (!result.last_failure) return std::nullopt;
  remaining.replace(*result.last_failure);
  return AgentOutcome::failed;
}

}  // namespace

bool agent_identity_allowed(const ssh::Bytes& blob, const std::vector<ssh::PublicKey>& allowed) {
  for (const auto& key : allowed) {
    if (key.blob == blob) return true;
  }
  return false;
}

AgentOutcome authenticate_with_agents(const AuthContext& context,
                                      const std::optional<std::vector<ssh::PublicKey>>& allowed,
                                      const AgentSockets& sockets, RemainingMethods& remaining) {
  ProxyForSession proxy(context.session());
  if (auto outcome = try_agent(context, sockets.openssh, allowed, proxy, remaining))
    return *outcome;
  // Reached only when the first agent had no outcome; a failed from it has already returned above.
  if (auto outcome = try_agent(context, sockets.pageant, allowed, proxy, remaining))
    return *outcome;
  return AgentOutcome::nothing_tried;
}

}  // namespace pel
