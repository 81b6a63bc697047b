// Logging in on a freshly handshaken connection. For now the identity files without a
// passphrase; a key that needs one is passed over.
#pragma once

#include <libssh/libssh.h>

#include <filesystem>
#include <string>

#include "ssh/session/host_settings.h"
#include "ssh/session/transport.h"

namespace pel {

// The user every method logs in as: the host's User, else the local user name.
std::string login_user(const HostConfig& settings, const std::string& local_user);

// Returns when authenticated; throws authFailed (after asking the server to disconnect) or ssh.
void authenticate_session(SshTransport& transport, const HostConfig& settings,
                          const std::filesystem::path& home, const std::string& local_user);

}  // namespace pel
