#include "sync/sync_runtime.h"

#include "lib/app_handle.h"
#include "util/failure_log.h"

namespace pel {

void on_account_changed(App& app) {
  auto runtime = app.states().try_get<SyncRuntime>();
  if (!runtime) return;
  try {
    runtime->wake_sender.send(WakeReason::accountChanged);
  } catch (...) {
    log_passed_failure("the sync engine did not hear of the account change");
  }
}

}  // namespace pel
