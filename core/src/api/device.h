// This installation's registration with the service: its readable name, the registration
// request, and the one case in which it takes a new device id (the service says the device was
// revoked right after the user signed in anew).
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "api/api_client.h"

namespace pel {

// The device name's sources, as read: absent when missing (unset, or not valid UTF-8).
struct DeviceNameSources {
  std::optional<std::string> computer_name;  // COMPUTERNAME
  std::optional<std::string> host_name;      // HOSTNAME
  std::optional<std::string> hostname_file;  // the content of /etc/hostname
};

// The first present source, trimmed ("Pellmora" when blank), without control and invisible
// format characters, trimmed again and cut to 128 characters; "Pellmora" when nothing is left.
std::string device_name_from(const DeviceNameSources& sources);

// device_name_from of this computer's sources, made once per process.
std::string device_name();

// One registration request (POST /api/desktop/devices), authorised as api_call is.
asio::awaitable<void> device_register(ApiClient& client);

// The registration as the program uses it, one at a time. A revoked answer right after a
// sign-in gives the device a new id (account.json rewritten) and registers once more; a later
// revoked answer is reported as it is.
asio::awaitable<void> device_ensure_registered(ApiClient& client);

// Runs device_ensure_registered once in the background after a sign-in; the result is dropped
// (the sync code registers again before it syncs).
void device_register_task(std::shared_ptr<ApiClient> client);

// Waits, at most `limit`, until no background registration is running; true when none is. The
// program drops one at its end (the next start registers); the tools, which end as soon as their
// commands have, wait so that what they started is seen through.
bool device_wait_for_registrations(std::chrono::milliseconds limit);

}  // namespace pel
