// Logging in on a freshly handshaken connection, method after method while the server still
// lists it: agent keys, identity files (with passphrase questions), keyboard-interactive, then
// password. Runs on the connection's thread; questions to the user block only that thread.
#pragma once

#include <libssh/libssh.h>

#include <filesystem>
#include <memory>
#include <string>

#include "lib/channel.h"
#include "ssh/session/auth_agent.h"
#include "ssh/session/host_settings.h"
#include "ssh/session/prompts.h"
#include "ssh/session/transport.h"

namespace pel {

// The user every method logs in as: the host's User, else the local user name.
std::string login_user(const HostConfig& settings, const std::string& local_user);

struct AuthRequest {
  const HostConfig& settings;
  std::filesystem::path home;
  std::string local_user;
  PromptRegistry& prompts;
  ChannelPtr events;
  AgentSockets agents;
};

// Returns when authenticated; throws authFailed (after asking the server to disconnect),
// cancelled or ssh.
void authenticate_session(SshTransport& transport, const AuthRequest& request);

}  // namespace pel
