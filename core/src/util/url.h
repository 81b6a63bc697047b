// URLs read the way web browsers read them, so that what the program checks is what a browser
// would open: the same host, scheme, port and user info, and the same normalised text. A relative
// reference is a URL only when read against a base.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pel {

// Scheme, host and port of a URL that has a network origin (http, https, ws, wss, ftp).
struct UrlOrigin {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;

  // "https://example.com", "http://127.0.0.1:8080".
  std::string serialize() const;
  friend bool operator==(const UrlOrigin&, const UrlOrigin&) = default;
};

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  // Serialised host: lower-case ASCII domain, dotted IPv4, bracketed IPv6, or an opaque host.
  // Absent for URLs without an authority ("mailto:x"); empty for "file:///x" and the like.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // absent when not written or equal to the default
  // "/a/b" for hierarchical paths (at least "/" for http and https); the text itself for
  // URLs with an opaque path ("mailto:someone@example.com" has path "someone@example.com").
  std::string path;
  bool opaque_path = false;
  std::optional<std::string> query;     // without "?"; present but empty for a bare "?"
  std::optional<std::string> fragment;  // without "#"; present but empty for a bare "#"

  // http, https, ws, wss, ftp and file.
  bool is_special() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }
  std::string serialize() const;
  // Absent for an opaque origin (file, mailto, data, javascript, ...), which equals no other.
  std::optional<UrlOrigin> origin() const;
};

// Parses an absolute URL; nothing when the text is not one.
std::optional<Url> parse_url(std::string_view text);
// Resolves a URL or relative reference against `base`, as a browser resolves a link on the
// base's page: for http(s) "\" counts as "/", so "/\host" names another host.
std::optional<Url> parse_url(std::string_view text, const Url& base);

// 80 for http and ws, 443 for https and wss, 21 for ftp.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace pel
