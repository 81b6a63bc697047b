// What every diagnostics run goes through: the context its start command hands it, and the
// frame that runs its body as a task of its own, takes it out of the registry and then sends its
// last messages (an error event when it failed, then always exactly one done event).
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "diag/cancel_signal.h"
#include "diag/diag_events.h"
#include "diag/diag_sink.h"
#include "diag/diag_state.h"
#include "diag/target/target.h"
#include "util/app_error.h"
#include "util/wakeup.h"

namespace pel {

struct RunContext {
  std::shared_ptr<Diag> diag;
  std::shared_ptr<DiagRun> run;
  std::uint32_t run_id = 0;
  CancelReceiver cancel;
  std::shared_ptr<DiagSink> sink;
  DiagTarget target;
  NotifyOptions notify;
  // The run's one wake-up, made by spawn_run: the cancel signal notifies it, and so does
  // everything the body waits on (timers, sockets, lookups), which the body then looks at.
  std::shared_ptr<Wakeup> wakeup;
};

// What a body yields: its summary and, when the run failed, the error.
struct RunOutcome {
  DiagSummary summary;
  std::optional<AppError> error;
};

using RunBody = std::function<asio::awaitable<RunOutcome>(RunContext&)>;

// Starts the run as a task of its own and returns at once; the context gets its wake-up here.
void spawn_run(RunContext context, RunBody body);

}  // namespace pel
