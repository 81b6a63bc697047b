// The rules for the service address: https, or plain http for localhost only; a host and
// nothing else (no user, password, path, query or fragment).
#pragma once

#include <string>
#include <string_view>

namespace pel {

// The built-in default service address.
std::string default_service_url();

// The normalised URL (the origin, ending in "/"), or invalidName "server URL: {reason}".
std::string server_url_validate(std::string_view text);

// The text without any trailing "/".
std::string server_trim(std::string_view text);

}  // namespace pel
