// Makes sure, once per signed-in session, that this device is registered with the service
// before the sync code talks to the item endpoints.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <mutex>
#include <optional>

#include "api/api_client.h"

namespace pel {

// The session generation for which this device's registration last succeeded; nothing at
// start. The sync engine's state holds it as `registered_session`. Read and written under its
// own lock, which is never held across a request.
class RegisteredSession {
 public:
  std::optional<std::uint64_t> get() const {
    std::lock_guard guard(lock_);
    return generation_;
  }
  void set(std::optional<std::uint64_t> generation) {
    std::lock_guard guard(lock_);
    generation_ = generation;
  }

 private:
  mutable std::mutex lock_;
  std::optional<std::uint64_t> generation_;
};

// Registers the device unless `registered_session` already names the client's current
// session generation; on success records the generation read before the request. A failure
// is passed on and records nothing, so the next call tries again. Concurrent callers in one
// generation may both register (the client serialises registrations).
asio::awaitable<void> ensure_sync_device(ApiClient& api, RegisteredSession& registered_session);

}  // namespace pel
