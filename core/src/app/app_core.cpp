/*
 * Assembles the core in dependency order: the IPC key and the App, then the states the App
 * manages, then the account listeners, and last the dispatcher, which takes over the filled
 * command registry. An account change travels from AccountChanges through the two listeners to the
 * sync engine and the panel. app_assembly pairs this builder with setup, which is handed over but
 * not called here.
 */
#include "app/app_core.h"

#include "account/account_state.h"
#include "diag/diag_state.h"
#include "fs/watchers.h"
#include "lib/account_changes.h"
#include "panel/panel_commands.h"
#include "platform/paths.h"
#include "ssh/ssh_state.h"
#include "sync/sync_runtime.h"
#include "transfer/transfers.h"
#include "update/update_state.h"
#include "util/ids.h"

namespace pel {

std::unique_ptr<AppCore> build_app_core(
    std::shared_ptr<Host> host, Places places,
    const std::function<void(CommandRegistry&)>& extra_commands) {
  auto core = std::make_unique<AppCore>();
  core->ipc_key = new_ipc_key();
  core->app = std::make_unique<App>(std::move(host), std::move(places));
  auto& states = core->app->states();
  states.manage(std::make_shared<Watchers>());
  states.manage(std::make_shared<SshState>());
  states.manage(std::make_shared<Transfers>());
  states.manage(std::make_shared<AccountState>());
  states.manage(std::make_shared<Diag>());
  states.manage(std::make_shared<UpdateState>());
  // The account code announces its changes; the modules that follow the account listen here, so
  // it never names them. The sync engine follows sign-ins and sign-outs, the panel every change.
  auto account_changes = states.manage(std::make_shared<AccountChanges>());
  App& app = *core->app;
  // Capturing the App by reference holds up after this function returns: it lives on the heap
  // behind core->app, so moving the AppCore pointer out does not move it.
  account_changes->listen([&app](AccountChange change) {
    if (change == AccountChange::session) on_account_changed(app);
  });
  account_changes->listen([&app](AccountChange) { panel_account_changed(app); });
  CommandRegistry registry;
  register_all_commands(registry);
  // An empty std::function throws when called, hence the test; additions must come before the
  // registry is moved away.
  if (extra_commands) extra_commands(registry);
  core->dispatcher = std::make_unique<Dispatcher>(*core->app, std::move(registry));
  return core;
}

AppAssembly app_assembly() {
  return {
      [](std::shared_ptr<Host> host, const std::function<void(CommandRegistry&)>& extra_commands) {
        return build_app_core(std::move(host), platform::places_from_environment(), extra_commands);
      },
      setup};
}

}  // namespace pel
