/*
 * Fetches the account's devices and reshapes them for the interface. The answer's status is
 * checked first, then its JSON is read into a DeviceListing of WireDevice records, and device_view
 * turns each one into a DeviceView. Times stay texts until that last step, so an unreadable date
 * costs a device its time and not the whole listing.
 */
#include "sync/api/devices_api.h"

#include "api/tokens.h"
#include "util/time.h"

namespace pel {

namespace {

std::optional<std::string> optional_text(const JsonValue& value, std::string_view key) {
  return read_member_or<std::optional<std::string>>(value, key, std::nullopt);
}

// An absent text and one that does not parse give the same result, nothing.
std::optional<std::int64_t> time_ms(const std::optional<std::string>& text) {
  return text ? rfc3339_to_ms(*text) : std::nullopt;
}

}  // namespace

WireDevice WireDevice::from_json(const JsonValue& value) {
  value.expect_object();
  WireDevice device;
  // The one member without a fallback: a device lacking it fails the read of the whole list.
  device.device_id = read_member<std::string>(value, "deviceId");
  device.name = read_member_or<std::string>(value, "name", "");
  device.platform = read_member_or<std::string>(value, "platform", "");
  device.app_version = read_member_or<std::string>(value, "appVersion", "");
  device.last_seen_at = optional_text(value, "lastSeenAt");
  device.last_sync_at = optional_text(value, "lastSyncAt");
  device.revoked_at = optional_text(value, "revokedAt");
  device.current = read_member_or<bool>(value, "current", false);
  return device;
}

DeviceListing DeviceListing::from_json(const JsonValue& value) {
  value.expect_object();
  return {read_member_or<std::vector<WireDevice>>(value, "devices", {})};
}

DeviceView device_view(const WireDevice& device) {
  // Positional, so the order must follow DeviceView's declaration; swapping the two times or the
  // two flags would still compile.
  return DeviceView{device.device_id,
                    device.name,
                    device.platform,
                    device.app_version,
                    time_ms(device.last_seen_at),
                    time_ms(device.last_sync_at),
                    device.current,
                    device.revoked_at.has_value()};
}

asio::awaitable<std::vector<DeviceView>> fetch_devices(ApiClient& api) {
  auto call = api_call(api, "GET", std::string(kDevicesPath));
  const ApiResponse response = co_await std::move(call);
  const auto listing = read_service_answer<DeviceListing>(api_check_status(response));
  std::vector<DeviceView> views;
  views.reserve(listing.devices.size());
  for (const auto& device : listing.devices) views.push_back(device_view(device));
  co_return views;
}

}  // namespace pel
