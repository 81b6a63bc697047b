// The one place a connection learns an alias's settings from the user's OpenSSH configuration.
#pragma once

#include <filesystem>
#include <string>

#include "ssh/config/ssh_config.h"

namespace pel {

// Reads ~/.ssh/config (and what it includes) afresh; an alias no block names resolves to itself
// on port 22. The reader's warnings are dropped. Never fails.
HostConfig settings_for_alias(const std::string& alias, const std::filesystem::path& home,
                              const std::string& local_user);

}  // namespace pel
