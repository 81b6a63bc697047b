// Logging in with the keys of the user's SSH agents: the OpenSSH agent first, then the second
// agent (the Pageant role) only when the first offered no usable key at all.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "lib/places.h"
#include "ssh/keys/public_key.h"
#include "ssh/session/auth_context.h"

namespace pel {

enum class AgentOutcome { authenticated, failed, nothing_tried };

// `allowed` (IdentitiesOnly) limits the agent keys offered to those listed. On `failed`,
// `remaining` holds the methods of the last refusal. Throws ssh when the connection fails in a
// way that is not a refusal of one identity.
AgentOutcome authenticate_with_agents(const AuthContext& context,
                                      const std::optional<std::vector<ssh::PublicKey>>& allowed,
                                      const AgentSockets& sockets, RemainingMethods& remaining);

// Whether an agent identity may be offered under the IdentitiesOnly list.
bool agent_identity_allowed(const ssh::Bytes& blob, const std::vector<ssh::PublicKey>& allowed);

}  // namespace pel
