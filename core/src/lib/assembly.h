// What start-up hands the window host: the assembled core (per-run IPC key, application handle,
// dispatcher) and the setup hook to run once the main window exists. The host never sees how the
// core is put together.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/app_handle.h"
#include "lib/dispatcher.h"

namespace pel {

struct AppCore {
  std::string ipc_key;
  std::unique_ptr<App> app;
  std::unique_ptr<Dispatcher> dispatcher;
};

struct AppAssembly {
  // Builds the core on the given host; `extra_commands` lets a test build add its own commands.
  std::function<std::unique_ptr<AppCore>(
      std::shared_ptr<Host> host, const std::function<void(CommandRegistry&)>& extra_commands)>
      build;
  // The setup hook; never fails.
  std::function<void(App&)> setup;
};

}  // namespace pel
