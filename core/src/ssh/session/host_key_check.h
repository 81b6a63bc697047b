// Deciding whether to trust the key a server presented: looked up in the app's own known-hosts
// file and the user's, a changed key refused in detail, an unknown key put to the user as a
// "hostKey" prompt and, once accepted, appended to the app's own file.
#pragma once

#include <libssh/libssh.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "lib/channel.h"
#include "ssh/known_hosts/host_key_lookup.h"
#include "ssh/session/prompts.h"
#include "util/app_error.h"

namespace pel {

struct HostKeyCheck {
  std::string host;
  std::uint16_t port = 22;
  std::filesystem::path app_known_hosts;
  std::optional<std::filesystem::path> user_known_hosts;
  std::shared_ptr<PromptRegistry> prompts;
  ChannelPtr events;
};

// The key of a session whose key exchange has completed; kind ssh when libssh cannot give it.
ServerHostKey read_server_host_key(ssh_session session);

// Nothing when the key is trusted; otherwise why it was refused (notSupported for a
// certificate, hostKeyChanged, a revoked key, an unreadable known-hosts file, cancelled).
std::optional<AppError> verify_host_key(const HostKeyCheck& check, const ServerHostKey& key);

}  // namespace pel
