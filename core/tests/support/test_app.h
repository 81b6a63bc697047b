// A whole application on an in-memory host with places of its own (a temporary home and data
// folder, no agents): commands run through the real dispatcher.
#pragma once

#include <functional>
#include <memory>

#include "app/app_core.h"
#include "lib/call.h"
#include "lib/memory_host.h"
#include "support/temp_dir.h"

namespace pel::test {

class TestApp {
 public:
  // `run_setup` false leaves the setup hook to the test; `change_places` adjusts the places
  // before the app is built (agent sockets, a missing folder); `extra_commands` adds test commands.
  explicit TestApp(bool run_setup = true,
                   const std::function<void(Places&)>& change_places = nullptr,
                   const std::function<void(CommandRegistry&)>& extra_commands = nullptr);

  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::filesystem::path app_data() const { return dir_.path() / "data" / "net.ternwick.pellmora"; }
  const TempDir& dir() const { return dir_; }
  const Places& places() const { return core_->app->places(); }
  MemoryHost& host() { return *host_; }
  App& app() { return *core_->app; }
  Dispatcher& dispatcher() { return *core_->dispatcher; }
  const std::string& ipc_key() const { return core_->ipc_key; }

  CallAnswer call(const std::string& name, nlohmann::json args = nlohmann::json::object());

 private:
  TempDir dir_;
  std::shared_ptr<MemoryHost> host_;
  std::unique_ptr<AppCore> core_;
};

}  // namespace pel::test
