/*
 * Loading and resolving are chained with the read error checked in between, so an alias is never
 * resolved against blocks from a failed read.
 */
#include "ssh/session/host_settings.h"

namespace pel {

HostConfig settings_for_alias(const std::string& alias, const std::filesystem::path& home,
                              const std::string& local_user) {
  const auto config = load_ssh_config(ssh_config_path(home), home);
  if (config.read_error) throw *config.read_error;
  return resolve_host_config(config.blocks, alias, home, local_user);
}

}  // namespace pel
