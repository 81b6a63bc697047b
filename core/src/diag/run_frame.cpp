#include "diag/run_frame.h"

#include "util/runtime.h"

namespace pel {

namespace {

asio::awaitable<RunOutcome> run_body(RunContext& context, const RunBody& body) {
  try {
    co_return co_await body(context);
  } catch (...) {
    co_return RunOutcome{DiagSummary{}, to_app_error(std::current_exception())};
  }
}

asio::awaitable<void> run_frame(RunContext context, RunBody body) {
  // The body's coroutine, and with it its timers, sockets and lookups, is gone once it returns.
  RunOutcome outcome = co_await run_body(context, body);
  unregister_run(*context.diag, context.run_id);
  if (outcome.error) context.sink->emit_event(diag_error_event(*outcome.error));
  context.sink->emit_event(diag_event::Done{outcome.summary});
  context.sink->end();
}

}  // namespace

void spawn_run(RunContext context, RunBody body) {
  context.wakeup = std::make_shared<Wakeup>();
  context.cancel.watch(context.wakeup);
  spawn_detached(run_frame(std::move(context), std::move(body)));
}

}  // namespace pel
