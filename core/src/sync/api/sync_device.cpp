/*
 * Registers this device with the service once per session generation.
 */
#include "sync/api/sync_device.h"

#include "api/device.h"

namespace pel {

asio::awaitable<void> ensure_sync_device(ApiClient& api, RegisteredSession& registered_session) {
  // Taken before the wait, so a session that changes meanwhile is not marked as registered.
  const std::uint64_t generation = api.session_generation();
  if (registered_session.get() == generation) co_return;
  co_await device_ensure_registered(api);
  registered_session.set(generation);
}

}  // namespace pel
