// ssh_host_stats: one snapshot of a remote host's load over an open session. One request per
// session at a time; a second one while it runs is refused, not queued.
#include <string>

#include "lib/dispatcher.h"
#include "ssh/ssh_state.h"
#include "ssh/stats/host_stats.h"
#include "ssh/stats/metrics_probe.h"
#include "util/app_error.h"
#include "util/time.h"

namespace pel {
namespace {

asio::awaitable<ojson> ssh_host_stats(Invocation& call) {
  const auto session_id = call.get<std::uint32_t>("sessionId");
  auto state = call.state<SshState>();
  auto session = state->lookup_session(session_id);
  auto permit = session.metrics_lock->try_lock();
  if (!permit) {
    throw AppError::busy("reading the server metrics of SSH session " + std::to_string(session_id));
  }

  auto probe = MetricsProbe::make(MetricsProbe::Clock::now() + state->metrics_time_limit());
  auto adding = session.connection->add_service(std::move(probe.service));
  co_await std::move(adding);
  auto receiving = probe.outcome.receive();
  auto outcome = co_await std::move(receiving);
  if (!outcome) throw AppError::ssh("the connection ended");
  if (outcome->error) throw *outcome->error;
  co_return parse_host_stats(lossy_utf8(outcome->output), now_ms()).to_json();
}

}  // namespace

void register_host_stats_commands(CommandRegistry& registry) {
  registry.add(task_command("ssh_host_stats",
                            takes(arg<std::uint32_t>("sessionId")).answers("HostStats"),
                            ssh_host_stats));
}

}  // namespace pel
