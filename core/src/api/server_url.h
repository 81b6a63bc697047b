// The service address: the built-in default and the other web addresses the program may send
// the user to, and the rules for a server address the user configures (https, or plain http
// for localhost only; a host and nothing else: no user, password, path, query or fragment).
#pragma once

#include <string>
#include <string_view>

namespace pel {

// The built-in default service address.
std::string default_service_url();

// Hosts and the path prefix of the web pages outside the service that the program links to,
// all fixed at build time, in the form the URL parser gives them (lower case, ASCII).
// The service's public web domain: the host of default_service_url().
std::string service_web_host();
// The maker's company web domain.
std::string_view company_web_host();
// The public source-code hosting site and the project account's path prefix on it ("/name/").
std::string_view source_hosting_host();
std::string_view source_account_path_prefix();

// The normalised URL (the origin, ending in "/"), or invalidName "server URL: {reason}".
std::string server_url_validate(std::string_view text);

// The text without any trailing "/".
std::string server_trim(std::string_view text);

}  // namespace pel
