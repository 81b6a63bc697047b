#include "support/test_app.h"

#include "platform/paths.h"
#include "sync/sync_runtime.h"

namespace pel::test {

TestApp::TestApp(bool run_setup, const std::function<void(Places&)>& change_places,
                 const std::function<void(CommandRegistry&)>& extra_commands) {
  std::filesystem::create_directories(home());
  Places places;
  places.home = home();
  places.data_home = dir_.path() / "data";
  // The account running the tests: the test servers let it log in.
  places.local_user = platform::places_from_environment().local_user;
  // The agents of whoever runs the tests stay out of them; a test names its own.
  places.agents = {};
  if (change_places) change_places(places);
  host_ = std::make_shared<MemoryHost>();
  core_ = build_app_core(host_, std::move(places), extra_commands);
  // The sync engine's background task would reach the test's fake service and watch its
  // folders on its own; the sync tests start it themselves.
  core_->app->states().manage(std::make_shared<SyncTaskOptions>(
      SyncTaskOptions{.start_task = false, .watch_folders = false}));
  if (run_setup) setup(*core_->app);
}

CallAnswer TestApp::call(const std::string& name, nlohmann::json args) {
  return call_and_wait(*core_->dispatcher, name, std::move(args));
}

}  // namespace pel::test
