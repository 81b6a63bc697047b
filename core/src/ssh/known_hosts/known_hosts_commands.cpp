// known_hosts_list and known_hosts_remove.
#include "lib/dispatcher.h"
#include "ssh/config/ssh_config.h"
#include "ssh/known_hosts/host_key_lookup.h"
#include "ssh/known_hosts/known_hosts_entries.h"
#include "util/runtime.h"

namespace pel {

namespace {

struct KnownHostsPaths {
  std::filesystem::path app;
  std::filesystem::path user;
};

// Both commands take their paths from here, so the listing and the removal work on the same app
// file.
KnownHostsPaths known_hosts_paths(const Places& places) {
  auto home = home_folder(places);
  return KnownHostsPaths{app_known_hosts_path(places), home / ".ssh" / "known_hosts"};
}

}  // namespace

void register_known_hosts_commands(CommandRegistry& registry) {
  registry.add(task_command("known_hosts_list", answers("KnownHostEntry[]"),
                            [](Invocation& call) -> asio::awaitable<ojson> {
                              // The paths are worked out before the job starts and are moved into
                              // it, so the blocking work holds its own copies and does not touch
                              // the call.
                              auto job = [paths = known_hosts_paths(call.app().places())] {
                                return known_hosts_json(
                                    read_known_hosts_entries(paths.app, paths.user));
                              };
                              co_return co_await run_blocking(std::move(job));
                            }));
  registry.add(
      task_command("known_hosts_remove", takes(arg<std::string>("id")).answers("KnownHostEntry[]"),
                   [](Invocation& call) -> asio::awaitable<ojson> {
                     auto job = [id = call.get<std::string>("id"),
                                 paths = known_hosts_paths(call.app().places())] {
                       // The removal comes first and the answer is read afresh from both files, so
                       // the ids returned carry the line numbers as they are after it. The
                       // known-hosts lock is released before this second read.
                       remove_known_hosts_entry(paths.app, id);
                       return known_hosts_json(read_known_hosts_entries(paths.app, paths.user));
                     };
                     ojson answer = co_await run_blocking(std::move(job));
                     // Comes after the await: when the job's exception comes out of it, as for a
                     // bad id or a conflict, no change is announced.
                     call.app().local_changes().changed();
                     co_return answer;
                   }));
}

}  // namespace pel
