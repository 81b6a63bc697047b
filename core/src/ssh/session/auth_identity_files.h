// Logging in with the private key files of the host's IdentityFile list (or the usual default
// names), asking for the passphrase of an encrypted key up to three times.
#pragma once

#include <filesystem>
#include <vector>

#include "ssh/session/auth_context.h"
#include "ssh/session/host_settings.h"

namespace pel {

// The host's identity files, or ~/.ssh/id_ed25519, id_ecdsa and id_rsa when it names none.
std::vector<std::filesystem::path> identity_file_list(const HostConfig& settings,
                                                      const std::filesystem::path& home);

// True when logged in. Missing, unreadable and unsupported files are passed over silently, as is
// an encrypted key whose passphrase the user does not give. Throws ssh when the server request
// fails.
bool authenticate_with_identity_files(const AuthContext& context,
                                      const std::vector<std::filesystem::path>& files,
                                      RemainingMethods& remaining);

}  // namespace pel
