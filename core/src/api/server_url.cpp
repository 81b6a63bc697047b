#include "api/server_url.h"

#include <algorithm>
#include <cctype>

#include "util/app_error.h"
#include "util/text_checks.h"

namespace pel {

namespace {
[[noreturn]] void refuse(const std::string& reason) { throw AppError::invalid("server URL: " + reason); }

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}
}  // namespace

std::string default_service_url() { return PELLMORA_SERVICE_URL "/"; }

// Interim reader of "scheme://[user[:password]@]host[:port][/path][?query][#fragment]".
std::string server_url_validate(std::string_view input) {
  std::string text = trim_white_space(input);
  if (text.size() > 2048) refuse("too long");
  auto scheme_end = text.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) refuse("not a valid URL");
  std::string scheme = lower(text.substr(0, scheme_end));
  std::string rest = text.substr(scheme_end + 3);
  auto authority_end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, authority_end);
  std::string tail = authority_end == std::string::npos ? "" : rest.substr(authority_end);
  bool has_userinfo = false;
  if (auto at = authority.rfind('@'); at != std::string::npos) {
    has_userinfo = at > 0;
    authority = authority.substr(at + 1);
  }
  std::string host = authority, port;
  if (auto colon = authority.rfind(':'); colon != std::string::npos && authority.find(']') == std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  host = lower(host);
  if (host.empty()) refuse("no host");
  if (scheme == "http") {
    if (host != "localhost" && host != "127.0.0.1") refuse("plain http is only allowed for localhost; use https");
  } else if (scheme != "https") {
    refuse("must start with https://");
  }
  if (has_userinfo) refuse("must not contain a user name or password");
  if (tail.find_first_of("?#") != std::string::npos) refuse("must not contain a query or fragment");
  if (!tail.empty() && tail != "/") refuse("must not contain a path");
  if ((scheme == "https" && port == "443") || (scheme == "http" && port == "80")) port.clear();
  return scheme + "://" + host + (port.empty() ? "" : ":" + port) + "/";
}

std::string server_trim(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace pel
