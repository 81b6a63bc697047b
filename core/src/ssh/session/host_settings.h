// The one place a connection learns an alias's settings from the user's OpenSSH configuration.
#pragma once

#include <filesystem>
#include <string>

#include "ssh/config/ssh_config.h"

namespace pel {

// Reads ~/.ssh/config (and what it includes) afresh; an alias no block names resolves to itself
// on port 22. The reader's warnings are dropped. Throws the reason the main file itself could not
// be read: settings read without it would reach a host the user did not name.
HostConfig settings_for_alias(const std::string& alias, const std::filesystem::path& home,
                              const std::string& local_user);

}  // namespace pel
