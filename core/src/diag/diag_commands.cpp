// The diagnostics commands. diag_ping and diag_traceroute join them with their run bodies.
#include "diag/diag_start.h"
#include "diag/diag_state.h"
#include "diag/target/lookup.h"

namespace pel {

void register_diag_commands(CommandRegistry& registry) {
  registry.add(task_command("diag_tcp", [](Invocation& call) { return diag_tcp_start(call); }));

  registry.add(task_command("diag_resolve", [](Invocation& call) -> asio::awaitable<ojson> {
    auto target = call.arg<std::string>("target");
    co_return co_await diag_resolve(call.app().places(), std::move(target));
  }));

  registry.add(at_once_command("diag_cancel", [](Invocation& call) -> ojson {
    auto id = call.arg<std::uint32_t>("runId");
    diag_cancel(*call.state<Diag>(), id);
    return nullptr;
  }));

  registry.add(at_once_command(
      "diag_runs", [](Invocation& call) -> ojson { return diag_runs(*call.state<Diag>()); }));
}

}  // namespace pel
