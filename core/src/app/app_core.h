// Program assembly: the per-run IPC key, the managed states, the command dispatcher, and the
// setup hook that finishes what needs the application handle.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/assembly.h"

namespace pel {

// The IPC key, the application handle with the given places, the seven managed states that exist
// from the start, and the dispatcher with every registered command. Does not run the setup
// hook. `extra_commands` lets a test build add its own commands; the shipped program passes none.
std::unique_ptr<AppCore> build_app_core(
    std::shared_ptr<Host> host, Places places,
    const std::function<void(CommandRegistry&)>& extra_commands = {});

// The setup hook: language flag, account.json, the credential store (kept when one is already
// registered) and the ApiClient. Never fails.
void setup(App& app);

// The two together, as the program's entry point hands them to the window host; the places come
// from the environment.
AppAssembly app_assembly();

}  // namespace pel
