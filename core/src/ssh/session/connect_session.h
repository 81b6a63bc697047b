// Turning an alias's settings into an authenticated SSH connection: proxy refusals, stage
// messages, the bounded TCP phase, the bounded handshake on our own socket, the host-key check
// and authentication. Runs on the connection's own thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "lib/channel.h"
#include "ssh/session/auth_agent.h"
#include "ssh/session/host_settings.h"
#include "ssh/session/prompts.h"
#include "ssh/session/transport.h"
#include "ssh/ssh_state.h"

namespace pel {

struct ConnectRequest {
  HostConfig settings;
  std::filesystem::path app_known_hosts;
  std::optional<std::filesystem::path> user_known_hosts;
  std::filesystem::path home;
  std::string local_user;
  std::shared_ptr<PromptRegistry> prompts;
  ChannelPtr events;
  ConnectTimings timings;
  AgentSockets agents;
};

// The authenticated transport, or a thrown AppError. Blocks the calling thread.
SshTransport connect_session(const ConnectRequest& request);

// The refusal of a proxy setting, checked before anything else.
void refuse_proxies(const HostConfig& settings);

}  // namespace pel
