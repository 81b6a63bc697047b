/*
 * Fills one CommandRegistry by calling each module's registration function, and turns a filled
 * registry into the JSON contract. The two halves meet only in the registry: command_contract
 * reads what the modules declared about their commands and runs no handler, so a module left out
 * of register_all_commands is missing from the dispatcher and the contract alike. The error and
 * log causes come from tables of their own and do not depend on which commands are registered.
 */
#include "app/contract.h"
#include "lib/dispatcher.h"
#include "sync/config_reach.h"
#include "sync/sync_log.h"
#include "util/error_kinds.h"

namespace pel {

// Every module registers its own commands next to its code; this is the one list of modules.
void register_account_commands(CommandRegistry& registry);
// Declared by hand instead of through module headers, so a name or parameter that drifts from its
// definition shows up only when the program is linked.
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
// The declaration has to sit in the namespace of its definition; directly in pel it would name a
// different function.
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

namespace {

// These words are contract text, so changing one changes the contract even when the enum stays the
// same. Without a default case, a compiler that checks enum switches can report an ArgType with no
// word here; the return after the switch covers values outside the enumerators.
std::string_view type_name(ArgType type) {
  switch (type) {
    case ArgType::text:
      return "text";
    case ArgType::u32:
      return "u32";
    case ArgType::u64:
      return "u64";
    case ArgType::flag:
      return "flag";
    case ArgType::channel:
      return "channel";
    case ArgType::record:
      return "record";
    case ArgType::list:
      return "list";
  }
  return "record";
}

}  // namespace

ojson command_contract(const CommandRegistry& registry) {
  // Commands follow the order of registry.all() and arguments the order of their declaration. Both
  // are JSON arrays, so a different order is a different contract.
  ojson commands = ojson::array();
  for (const CommandDef* command : registry.all()) {
    ojson args = ojson::array();
    for (const ArgSpec& spec : command->args) {
      ojson arg{{"key", spec.key}, {"type", type_name(spec.type)}};
      // The element type is written for lists only, and the record name only when one was given. A
      // required list of text with the key "ids" and no record becomes
      // {"key":"ids","type":"list","item":"text","optional":false}.
      if (spec.type == ArgType::list) arg["item"] = type_name(spec.item);
      if (!spec.record.empty()) arg["record"] = spec.record;
      arg["optional"] = spec.optional;
      args.push_back(std::move(arg));
    }
    ojson entry{{"name", command->name},
                {"runs", command->mode == RunMode::atOnce ? "atOnce" : "task"},
                {"args", std::move(args)},
                {"answer", command->answer}};
    // A command without an event has no "event" key at all, so a reader must take absence, not an
    // empty string, as "sends none".
    if (!command->event.empty()) entry["event"] = command->event;
    commands.push_back(std::move(entry));
  }
  ojson kinds = ojson::array();
  for (std::string_view kind : app_error_kinds()) kinds.push_back(kind);
  ojson causes = ojson::array();
  for (std::string_view cause : app_error_causes()) causes.push_back(cause);
  // The causes the activity log's entries and the unread config files carry, for the page to
  // word each of them.
  ojson log_causes = ojson::array();
  for (const SyncLogCause cause : sync_log_causes()) {
    const auto& text = sync_log_cause_text(cause);
    ojson values = ojson::array();
    for (const auto name : text.values) values.push_back(name);
    // The error placeholder is found in the English wording, not in the list of names. A cause
    // with the one value "path" whose wording contains {error} yields ["path","error"].
    if (text.english.find("{error}") != std::string_view::npos) values.push_back("error");
    log_causes.push_back(ojson{{"cause", text.code}, {"values", std::move(values)}});
  }
  ojson unread_causes = ojson::array();
  for (const auto code : kUnreadCauseCodes) unread_causes.push_back(code);
  return ojson{{"commands", std::move(commands)},
               {"errorKinds", std::move(kinds)},
               {"errorCauses", std::move(causes)},
               {"logCauses", std::move(log_causes)},
               {"unreadConfigCauses", std::move(unread_causes)}};
}

}  // namespace pel
