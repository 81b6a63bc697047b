#include "support/test_app.h"

namespace pel::test {

TestApp::TestApp(bool run_setup, const std::function<void(CommandRegistry&)>& extra_commands) {
  std::filesystem::create_directories(home());
  env_.set("HOME", home().string());
  env_.set("XDG_DATA_HOME", (dir_.path() / "data").string());
  // The agents of whoever runs the tests stay out of them; a test names its own.
  env_.unset("SSH_AUTH_SOCK");
  env_.unset("PELLMORA_PAGEANT_SOCK");
  host_ = std::make_shared<MemoryHost>();
  core_ = build_app_core(host_, extra_commands);
  if (run_setup) setup(*core_->app);
}

CallAnswer TestApp::call(const std::string& name, nlohmann::json args) {
  return call_and_wait(*core_->dispatcher, name, std::move(args));
}

}  // namespace pel::test
