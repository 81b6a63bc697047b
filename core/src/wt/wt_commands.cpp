// The Windows Terminal commands of the page. Each runs its job on the blocking pool; the jobs
// order themselves on the Windows Terminal lock.
#include "lib/dispatcher.h"
#include "util/runtime.h"
#include "wt/open.h"
#include "wt/profile_jobs.h"
#include "wt/wt_state.h"

namespace pel::wt {

namespace {

// The lambda holds only the app pointer, taken before the coroutine suspends, so the pool thread
// never touches `call`. The app must outlive the job.
asio::awaitable<ojson> wt_state(Invocation& call) {
  App* app = &call.app();
  auto job = [app] { return wt_state_job(*app); };
  auto state = co_await run_blocking(std::move(job));
  co_return state.to_json();
}

asio::awaitable<ojson> wt_profile_save(Invocation& call) {
  const Places* places = &call.app().places();
  auto input = call.get<ProfileInput>("profile");
  // The input moves into the closure, so the job owns it for as long as it runs. The lambda is not
  // mutable: the job sees the input as const.
  auto job = [places, input = std::move(input)] { return wt_profile_save_job(*places, input); };
  auto state = co_await run_blocking(std::move(job));
  co_return state.to_json();
}

asio::awaitable<ojson> wt_profile_delete(Invocation& call) {
  const Places* places = &call.app().places();
  auto id = call.get<std::string>("id");
  auto job = [places, id = std::move(id)] { return wt_profile_delete_job(*places, id); };
  auto state = co_await run_blocking(std::move(job));
  co_return state.to_json();
}

asio::awaitable<ojson> wt_open(Invocation& call) {
  const Places* places = &call.app().places();
  auto id = call.get<std::string>("id");
  // This job returns nothing, so there is no state to convert: the command answers JSON null once
  // the job has ended.
  auto job = [places, id = std::move(id)] { wt_open_job(*places, id); };
  co_await run_blocking(std::move(job));
  co_return nullptr;
}

}  // namespace

// Ties each name to its coroutine and its declared arguments. The names given to arg() must match
// the keys the coroutines read: "profile" for saving, "id" for deleting and opening.
void register_wt_commands(CommandRegistry& registry) {
  registry.add(task_command("wt_state", answers("WtState"), wt_state));
  registry.add(task_command("wt_profile_save",
                            takes(arg<ProfileInput>("profile", "ProfileInput")).answers("WtState"),
                            wt_profile_save));
  registry.add(task_command("wt_profile_delete", takes(arg<std::string>("id")).answers("WtState"),
                            wt_profile_delete));
  registry.add(task_command("wt_open", takes(arg<std::string>("id")), wt_open));
}

}  // namespace pel::wt
