// The diagnostics commands.
#include "diag/diag_start.h"
#include "diag/diag_state.h"
#include "diag/ping/ping_run.h"
#include "diag/target/lookup.h"
#include "diag/trace/trace_run.h"

namespace pel {

// Binds each diagnostics command name to its argument list, answer type and handler. The start
// commands answer with a run id, and the results follow as RunEvent messages on the onEvent
// channel.
void register_diag_commands(CommandRegistry& registry) {
  registry.add(task_command(
      "diag_ping",
      takes(arg<std::string>("target"), arg<std::uint64_t>("count").maybe(),
            arg<std::uint64_t>("intervalMs").maybe(),
            arg<NotifyOptions>("notify", "NotifyOptions").maybe(), channel_arg("onEvent"))
          .answers("u32")
          .sends("RunEvent"),
      [](Invocation& call) {
        // The probing code goes in as a callable, so diag_ping_start can finish its checks and the
        // registration before the body is invoked.
        return diag_ping_start(call, [](RunContext& context, PingSettings settings) {
          return ping_run(context, settings);
        });
      }));
  // Takes no notify argument: diag_traceroute_start registers the run with all three options off.
  registry.add(
      task_command("diag_traceroute",
                   takes(arg<std::string>("target"), arg<std::uint64_t>("maxHops").maybe(),
                         channel_arg("onEvent"))
                       .answers("u32")
                       .sends("RunEvent"),
                   [](Invocation& call) { return diag_traceroute_start(call, trace_run); }));
  // The optional port falls back to the one held by the resolved target, and an absent count means
  // 4 here, not 10 as for ping.
  registry.add(task_command(
      "diag_tcp",
      takes(arg<std::string>("target"), arg<std::uint64_t>("port").maybe(),
            arg<std::uint64_t>("count").maybe(), arg<std::uint64_t>("intervalMs").maybe(),
            arg<NotifyOptions>("notify", "NotifyOptions").maybe(), channel_arg("onEvent"))
          .answers("u32")
          .sends("RunEvent"),
      [](Invocation& call) { return diag_tcp_start(call); }));

  registry.add(
      task_command("diag_resolve", takes(arg<std::string>("target")).answers("ResolveResult"),
                   [](Invocation& call) -> asio::awaitable<ojson> {
                     auto target = call.get<std::string>("target");
                     // Gets no channel and no Diag state; the result itself is the answer, not a
                     // run id.
                     co_return co_await diag_resolve(call.app().places(), std::move(target));
                   }));

  registry.add(at_once_command("diag_cancel", takes(arg<std::uint32_t>("runId")),
                               [](Invocation& call) -> ojson {
                                 auto id = call.get<std::uint32_t>("runId");
                                 // An id that is not registered is ignored, so the null answer
                                 // does not tell whether a run was signalled, nor that it has
                                 // ended.
                                 diag_cancel(*call.state<Diag>(), id);
                                 return nullptr;
                               }));

  registry.add(at_once_command("diag_runs", answers("DiagRun[]"), [](Invocation& call) -> ojson {
    return diag_runs(*call.state<Diag>());
  }));
}

}  // namespace pel
