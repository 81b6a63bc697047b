#include "lib/dispatcher.h"

namespace pel {

// Every module registers its own commands next to its code; this is the one list of modules.
void register_account_commands(CommandRegistry& registry);
void register_app_info_commands(CommandRegistry& registry);
void register_app_settings_commands(CommandRegistry& registry);
void register_diag_commands(CommandRegistry& registry);
void register_fs_commands(CommandRegistry& registry);
void register_host_stats_commands(CommandRegistry& registry);
void register_hosts_meta_commands(CommandRegistry& registry);
void register_known_hosts_commands(CommandRegistry& registry);
void register_link_commands(CommandRegistry& registry);
void register_org_key_commands(CommandRegistry& registry);
void register_org_vault_commands(CommandRegistry& registry);
void register_panel_commands(CommandRegistry& registry);
void register_sign_in_commands(CommandRegistry& registry);
void register_sftp_commands(CommandRegistry& registry);
void register_snippets_commands(CommandRegistry& registry);
void register_ssh_config_commands(CommandRegistry& registry);
void register_ssh_session_commands(CommandRegistry& registry);
void register_sync_commands(CommandRegistry& registry);
void register_sync_item_commands(CommandRegistry& registry);
void register_sync_vault_commands(CommandRegistry& registry);
void register_terminal_commands(CommandRegistry& registry);
void register_terminal_settings_commands(CommandRegistry& registry);
void register_transfer_commands(CommandRegistry& registry);
void register_update_commands(CommandRegistry& registry);
namespace ssh {
void register_ssh_key_commands(CommandRegistry& registry);
}
namespace wt {
void register_wt_commands(CommandRegistry& registry);
}

void register_all_commands(CommandRegistry& registry) {
  register_account_commands(registry);
  register_app_info_commands(registry);
  register_app_settings_commands(registry);
  register_diag_commands(registry);
  register_fs_commands(registry);
  register_host_stats_commands(registry);
  register_hosts_meta_commands(registry);
  register_known_hosts_commands(registry);
  register_link_commands(registry);
  register_org_key_commands(registry);
  register_org_vault_commands(registry);
  register_panel_commands(registry);
  register_sign_in_commands(registry);
  register_sftp_commands(registry);
  register_snippets_commands(registry);
  register_ssh_config_commands(registry);
  register_ssh_session_commands(registry);
  register_sync_commands(registry);
  register_sync_item_commands(registry);
  register_sync_vault_commands(registry);
  register_terminal_commands(registry);
  register_terminal_settings_commands(registry);
  register_transfer_commands(registry);
  register_update_commands(registry);
  ssh::register_ssh_key_commands(registry);
  wt::register_wt_commands(registry);
}

}  // namespace pel
