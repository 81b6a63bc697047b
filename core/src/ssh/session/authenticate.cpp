/*
 * Tries the login methods in a fixed order on one connection and stops at the first that succeeds.
 * A shared record of the methods still open is passed from step to step, and the entry point turns
 * an overall failure into a disconnect and an exception. Exceptions thrown by a method pass
 * straight through, without that disconnect.
 */
#include "ssh/session/authenticate.h"

#include <optional>
#include <vector>

#include "ssh/session/auth_context.h"
#include "ssh/session/auth_identity_files.h"
#include "ssh/session/auth_keyboard.h"
#include "ssh/session/auth_password.h"
#include "util/app_error.h"

namespace pel {
namespace {

// IdentitiesOnly: the keys beside the identity files are the only agent keys that may be
// offered (possibly none at all).
std::optional<std::vector<ssh::PublicKey>> allowed_agent_keys(
    const HostConfig& settings, const std::vector<std::filesystem::path>& files) {
  // No value means no restriction, whereas an empty list bars every agent key, so the two must
  // stay distinct.
  if (!settings.identities_only) return std::nullopt;
  std::vector<ssh::PublicKey> keys;
  for (const auto& file : files) {
    // A file whose public key cannot be loaded adds nothing: two files with one loadable key give
    // a list of one.
    if (auto key = ssh::load_public_key_file(file)) keys.push_back(std::move(*key));
  }
  return keys;
}

bool run_methods(const AuthContext& context, const AuthRequest& request) {
  const auto files = identity_file_list(request.settings, request.home);
  RemainingMethods remaining;

  const auto agents = authenticate_with_agents(context, allowed_agent_keys(request.settings, files),
                                               request.agents, remaining);
  if (agents == AgentOutcome::authenticated) return true;

  // The agent step was handed `remaining` by reference, so it is consulted only now, just before
  // it is needed.
  if (remaining.allows(SSH_AUTH_METHOD_PUBLICKEY) &&
      authenticate_with_identity_files(context, files, remaining)) {
    return true;
  }

  if (remaining.allows(SSH_AUTH_METHOD_INTERACTIVE)) {
    switch (authenticate_with_keyboard(context, remaining)) {
      case KeyboardOutcome::authenticated:
        return true;
      // Ends the login without trying a password, unlike a plain failure, which goes on to the
      // check below.
      case KeyboardOutcome::too_many_rounds:
        return false;
      case KeyboardOutcome::failed:
        break;
    }
  }

  return remaining.allows(SSH_AUTH_METHOD_PASSWORD) && authenticate_with_password(context);
}

}  // namespace

std::string login_user(const HostConfig& settings, const std::string& local_user) {
  return settings.user.value_or(local_user);
}

void authenticate_session(SshTransport& transport, const AuthRequest& request) {
  const AuthContext context{transport, login_user(request.settings, request.local_user),
                            request.settings.hostname, request.prompts, request.events};
  if (run_methods(context, request)) return;
  transport.disconnect();
  throw AppError::auth_failed(context.user, context.host);
}

}  // namespace pel
