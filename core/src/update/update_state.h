// The managed state of the updater: the release found by the last check.
#pragma once

#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>

#include "util/async_mutex.h"

namespace pel {

struct UpdateState {
  AsyncMutex pending_lock;
  std::optional<nlohmann::json> pending;
  std::atomic<bool> installing{false};
};

}  // namespace pel
