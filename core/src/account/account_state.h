// The managed state of the sign-in in progress.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "util/async_mutex.h"
#include "util/one_shot.h"

namespace pel {

struct AccountState {
  std::mutex pending_address_lock;
  std::optional<std::string> pending_address;
  std::mutex pending_cancel_lock;
  std::optional<OneShotSender<bool>> pending_cancel;
  AsyncMutex sign_in_lock;
};

}  // namespace pel
