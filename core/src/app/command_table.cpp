#include "app/dispatcher.h"

namespace pel {

void register_app_info_commands(CommandRegistry& registry);
void register_app_settings_commands(CommandRegistry& registry);
void register_snippets_commands(CommandRegistry& registry);
void register_hosts_meta_commands(CommandRegistry& registry);
void register_terminal_settings_commands(CommandRegistry& registry);

void register_all_commands(CommandRegistry& registry) {
  register_app_info_commands(registry);
  register_app_settings_commands(registry);
  register_snippets_commands(registry);
  register_hosts_meta_commands(registry);
  register_terminal_settings_commands(registry);
}

}  // namespace pel
