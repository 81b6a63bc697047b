#include "sync/sync_runtime.h"

#include "app/app_handle.h"

namespace pel {

void wake_sync_engine(App& app) {
  if (auto runtime = app.states().try_get<SyncRuntime>()) runtime->wake_sender.send(WakeReason::localChange);
}

}  // namespace pel
