// The account's device list as the service reports it, turned into the records the interface
// shows.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/api_client.h"

namespace pel {

inline constexpr std::string_view kDevicesPath = "/api/desktop/devices";

// One device as the service answers it.
struct WireDevice {
  std::string device_id;
  std::string name;
  std::string platform;
  std::string app_version;
  std::optional<std::string> last_seen_at;  // RFC 3339
  std::optional<std::string> last_sync_at;  // RFC 3339
  std::optional<std::string> revoked_at;    // null while the device is active
  bool current = false;                     // the device asking

  // `deviceId` required; `name`, `platform` and `appVersion` must be texts when given.
  static WireDevice from_json(const JsonValue& value);
};

// The answer of the device list; no `devices` is an empty list.
struct DeviceListing {
  std::vector<WireDevice> devices;
  static DeviceListing from_json(const JsonValue& value);
};

struct DeviceView {
  std::string device_id;
  std::string name;
  std::string platform;
  std::string app_version;
  // Milliseconds since 1970; nothing when absent or not an RFC 3339 date-time.
  std::optional<std::int64_t> last_seen_at;
  std::optional<std::int64_t> last_sync_at;
  bool current = false;
  bool revoked = false;  // `revokedAt` given, whatever its text
  bool operator==(const DeviceView&) const = default;
};

DeviceView device_view(const WireDevice& device);

// The account's devices in the service's order, revoked ones included.
asio::awaitable<std::vector<DeviceView>> fetch_devices(ApiClient& api);

}  // namespace pel
