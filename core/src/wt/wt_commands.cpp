// The Windows Terminal commands of the page. Each runs its job on the blocking pool; the jobs
// order themselves on the Windows Terminal lock.
#include "lib/dispatcher.h"
#include "util/runtime.h"
#include "wt/wt_state.h"

namespace pel::wt {

namespace {

asio::awaitable<ojson> wt_state(Invocation& call) {
  App* app = &call.app();
  auto job = [app] { return wt_state_job(*app); };
  auto state = co_await run_blocking(std::move(job));
  co_return state.to_json();
}

}  // namespace

void register_wt_commands(CommandRegistry& registry) {
  registry.add(task_command("wt_state", wt_state));
}

}  // namespace pel::wt
