/*
 * Picks a readable device name from the environment or /etc/hostname and registers this
 * installation with the service under it. Each background registration goes through
 * register_quietly to device_ensure_registered, which lets one registration run at a time under
 * the client's registration lock and calls device_register for the request itself. The token
 * cache's fresh_sign_in flag decides whether a revoked answer leads to a new device id and a
 * second request. A counter shared by the whole process lets a caller wait for the background
 * registrations.
 */
#include "api/device.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

#include "api/tokens.h"
#include "util/ids.h"
#include "util/runtime.h"
#include "util/text_checks.h"
#include "util/work_in_flight.h"

namespace pel {

namespace {

constexpr const char* kProductName = "Pellmora";
constexpr std::size_t kDeviceNameLimit = 128;

// Characters that show nothing but could make two names look alike or hide text.
bool is_invisible_format_char(char32_t c) {
  // Both ends of a range are included, so a single character is written with equal ends; U+202E,
  // which reverses the text after it, falls in 0x2028 to 0x202E.
  static constexpr std::pair<char32_t, char32_t> ranges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  for (const auto& [first, last] : ranges) {
    if (c >= first && c <= last) return true;
  }
  return false;
}

std::optional<std::string> utf8_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> utf8_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !is_valid_utf8(text)) return std::nullopt;
  return text;
}

WorkInFlight& registrations_in_flight() {
  // Built on first use and shared by the background task and the waiting function, so both see the
  // same count.
  static WorkInFlight in_flight;
  return in_flight;
}

// `in_flight` lives in the coroutine's frame: the registration counts until it has ended.
asio::awaitable<void> register_quietly(std::shared_ptr<ApiClient> client,
                                       [[maybe_unused]] WorkInFlight::Hold in_flight) {
  try {
    co_await device_ensure_registered(*client);
  } catch (const AppError&) {
    // Dropped: the sync code registers again before it first syncs under this sign-in.
  }
}

}  // namespace

std::string device_name_from(const DeviceNameSources& sources) {
  // Presence decides, not content: a COMPUTERNAME that is set but blank gives the product name,
  // and HOSTNAME is not tried after it.
  const std::optional<std::string>* chosen = &sources.computer_name;
  if (!*chosen) chosen = &sources.host_name;
  if (!*chosen) chosen = &sources.hostname_file;
  if (!*chosen) return kProductName;
  const std::string trimmed = trim_white_space(**chosen);
  if (trimmed.empty()) return kProductName;
  std::string visible;
  for (std::size_t offset = 0; offset < trimmed.size();) {
    const auto decoded = utf8_char_at(trimmed, offset);
    if (!is_control_char(decoded.code_point) && !is_invisible_format_char(decoded.code_point)) {
      visible.append(trimmed, offset, decoded.size);
    }
    offset += decoded.size;
  }
  // The inner trim keeps leading spaces from using up the limit, and the outer one removes a space
  // the cut leaves at the end: 127 letters, a space and more text become 127 letters.
  std::string name = trim_white_space(first_chars(trim_white_space(visible), kDeviceNameLimit));
  return name.empty() ? kProductName : name;
}

std::string device_name() {
  // A static's initialiser runs once even when the first calls come at the same time.
  static const std::string name = device_name_from(DeviceNameSources{
      utf8_environment("COMPUTERNAME"), utf8_environment("HOSTNAME"), utf8_file("/etc/hostname")});
  return name;
}

asio::awaitable<void> device_register(ApiClient& client) {
  ojson body;
  body["name"] = device_name();
  body["platform"] = "linux";
  body["appVersion"] = PELLMORA_VERSION;
  auto call = api_call(client, "POST", "/api/desktop/devices", std::move(body));
  auto response = co_await std::move(call);
  api_check_status(std::move(response));
}

asio::awaitable<void> device_ensure_registered(ApiClient& client) {
  auto guard = co_await client.registration_lock().lock();
  // A coroutine cannot co_await inside a catch handler, so the error is kept here and handled
  // after it.
  std::optional<AppError> failure;
  try {
    co_await device_register(client);
  } catch (const AppError& e) {
    failure = e;
  }
  if (!failure) {
    client.with_tokens([](TokenCache& tokens) { tokens.fresh_sign_in = false; });
    co_return;
  }
  if (failure->kind() != "revoked") throw *failure;
  // Reading and clearing the flag in one step allows one renewal per sign-in. Failures of another
  // kind were thrown above and leave it set, so a later attempt can still renew.
  const bool after_sign_in = client.with_tokens(
      [](TokenCache& tokens) { return std::exchange(tokens.fresh_sign_in, false); });
  if (!after_sign_in) throw *failure;
  // The service keeps a revoked id revoked; a new sign-in is the moment to start afresh.
  auto renew = [&client] {
    client.with_account([](AccountFile& account, const auto& path) {
      account.device_id = new_uuid_v4();
      account.version = 1;
      if (path) account_file_write(*path, account);
    });
  };
  co_await run_blocking(std::move(renew));
  // Still under the registration lock; a failure of this second request goes to the caller.
  co_await device_register(client);
}

void device_register_task(std::shared_ptr<ApiClient> client) {
  // The hold is made before the coroutine is spawned, so a wait that starts right after this call
  // already counts it.
  spawn_detached(
      register_quietly(std::move(client), WorkInFlight::Hold(registrations_in_flight())));
}

bool device_wait_for_registrations(std::chrono::milliseconds limit) {
  return registrations_in_flight().wait_for_none(limit);
}

}  // namespace pel
