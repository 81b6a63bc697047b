/*
 * Reduces a configured server address to a normalised origin and hands out addresses fixed by
 * build-time macros. Validation trims, limits the length, parses, then checks each part; the first
 * broken rule throws, so later checks can dereference what earlier ones established.
 */
#include "api/server_url.h"

#include "util/app_error.h"
#include "util/text_checks.h"
#include "util/url.h"

namespace pel {

namespace {

[[noreturn]] void refuse(const std::string& reason) {
  throw AppError::invalid("server URL: " + reason);
}

constexpr std::size_t max_server_url_bytes = 2048;

}  // namespace

std::string default_service_url() {
  return PELLMORA_SERVICE_URL "/";
}

std::string service_web_host() {
  // Parsed once, on the first call; a default URL without a usable host gives an empty string.
  static const std::string host = [] {
    auto url = parse_url(default_service_url());
    return url && url->host ? *url->host : std::string();
  }();
  return host;
}

std::string_view company_web_host() {
  return PELLMORA_COMPANY_WEB_HOST;
}
std::string_view source_hosting_host() {
  return PELLMORA_SOURCE_HOSTING_HOST;
}
std::string_view source_account_path_prefix() {
  return PELLMORA_SOURCE_ACCOUNT_PATH_PREFIX;
}

std::string server_url_validate(std::string_view input) {
  const std::string text = trim_white_space(input);
  if (text.size() > max_server_url_bytes) refuse("too long");
  auto url = parse_url(text);
  if (!url) refuse("not a valid URL");
  if (!url->host || url->host->empty()) refuse("no host");
  if (url->scheme == "http") {
    // Exact matches only, so plain http to [::1] or another 127.x address is refused too.
    if (*url->host != "localhost" && *url->host != "127.0.0.1") {
      refuse("plain http is only allowed for localhost; use https");
    }
  } else if (url->scheme != "https") {
    refuse("must start with https://");
  }
  if (url->has_credentials()) refuse("must not contain a user name or password");
  if (url->query || url->fragment) refuse("must not contain a query or fragment");
  // An address typed with or without the final slash passes; both end as the same origin.
  if (!url->path.empty() && url->path != "/") refuse("must not contain a path");
  // http and https always have a network origin.
  auto normalised = parse_url(url->origin()->serialize());
  if (!normalised) refuse("not a valid URL");
  return normalised->serialize();
}

// "a//" becomes "a", and "//" becomes empty.
std::string server_trim(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace pel
