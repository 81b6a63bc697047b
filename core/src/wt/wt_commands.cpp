// The Windows Terminal commands of the page. Each runs its job on the blocking pool; the jobs
// order themselves on the Windows Terminal lock.
#include "lib/dispatcher.h"
#include "util/runtime.h"
#include "wt/open.h"
#include "wt/profile_jobs.h"
#include "wt/wt_state.h"

namespace pel::wt {

namespace {

// Jobs are named, not temporaries inside the co_await (g++ 12 can destroy such a temporary
// twice).

asio::awaitable<ojson> wt_state(Invocation& call) {
  App* app = &call.app();
  auto job = [app] { return wt_state_job(*app); };
  auto state = co_await run_blocking(std::move(job));
  co_return state.to_json();
}

asio::awaitable<ojson> wt_profile_save(Invocation& call) {
  auto input = call.arg<ProfileInput>("profile");
  auto job = [input = std::move(input)] { return wt_profile_save_job(input); };
  auto state = co_await run_blocking(std::move(job));
  co_return state.to_json();
}

asio::awaitable<ojson> wt_profile_delete(Invocation& call) {
  auto id = call.arg<std::string>("id");
  auto job = [id = std::move(id)] { return wt_profile_delete_job(id); };
  auto state = co_await run_blocking(std::move(job));
  co_return state.to_json();
}

asio::awaitable<ojson> wt_open(Invocation& call) {
  auto id = call.arg<std::string>("id");
  auto job = [id = std::move(id)] { wt_open_job(id); };
  co_await run_blocking(std::move(job));
  co_return nullptr;
}

}  // namespace

void register_wt_commands(CommandRegistry& registry) {
  registry.add(task_command("wt_state", wt_state));
  registry.add(task_command("wt_profile_save", wt_profile_save));
  registry.add(task_command("wt_profile_delete", wt_profile_delete));
  registry.add(task_command("wt_open", wt_open));
}

}  // namespace pel::wt
