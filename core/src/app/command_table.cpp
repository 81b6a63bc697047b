#include "app/dispatcher.h"

namespace pel {

void register_app_info_commands(CommandRegistry& registry);
void register_ssh_config_commands(CommandRegistry& registry);
void register_known_hosts_commands(CommandRegistry& registry);

void register_all_commands(CommandRegistry& registry) {
  register_app_info_commands(registry);
  register_ssh_config_commands(registry);
  register_known_hosts_commands(registry);
}

}  // namespace pel
