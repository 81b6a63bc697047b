#include "app/dispatcher.h"

namespace pel {

void register_app_info_commands(CommandRegistry& registry);
void register_fs_commands(CommandRegistry& registry);

void register_all_commands(CommandRegistry& registry) {
  register_app_info_commands(registry);
  register_fs_commands(registry);
}

}  // namespace pel
