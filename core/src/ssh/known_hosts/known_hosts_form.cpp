#include "ssh/known_hosts/known_hosts_form.h"

#include <algorithm>
#include <string>

#include "ssh/config/config_keywords.h"
#include "ssh/keys/public_key.h"
#include "util/base64.h"
#include "util/text_checks.h"

namespace pel {

namespace {

// What ssh-keygen -H writes: SHA-1 sized salt and hash.
constexpr std::size_t kHashedNameBytes = 20;

bool is_canonical_base64_of(std::string_view text, std::size_t size) {
  const auto decoded = base64_decode(text);
  return decoded && decoded->size() == size && base64_encode(*decoded) == text;
}

bool is_hashed_name(std::string_view hosts) {
  constexpr std::string_view kHashedPrefix = "|1|";
  if (!hosts.starts_with(kHashedPrefix)) return false;
  hosts.remove_prefix(kHashedPrefix.size());
  const auto bar = hosts.find('|');
  return bar != std::string_view::npos &&
         is_canonical_base64_of(hosts.substr(0, bar), kHashedNameBytes) &&
         is_canonical_base64_of(hosts.substr(bar + 1), kHashedNameBytes);
}

bool is_host_pattern_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view(".-_*?!:[]").find(c) != std::string_view::npos;
}

// No quote, backslash, "=", "#" or blank can start another word or end this one, so every
// config reader takes the whole field as the line's keyword.
bool are_host_patterns(std::string_view hosts) {
  if (hosts.empty() || is_ssh_config_keyword(hosts)) return false;
  std::size_t start = 0;
  for (;;) {
    const auto comma = hosts.find(',', start);
    const auto pattern =
        hosts.substr(start, comma == std::string_view::npos ? comma : comma - start);
    if (pattern.empty() || !std::all_of(pattern.begin(), pattern.end(), is_host_pattern_char))
      return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

}  // namespace

bool is_known_hosts_entry(std::string_view line) {
  for (std::string_view marker : {"@cert-authority ", "@revoked "}) {
    if (line.starts_with(marker)) {
      line.remove_prefix(marker.size());
      break;
    }
  }
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return false;
  const auto hosts = line.substr(0, space);
  if (!is_hashed_name(hosts) && !are_host_patterns(hosts)) return false;
  return ssh::whole_public_key_line(line.substr(space + 1)).has_value();
}

bool is_known_hosts_line_form(std::string_view line) {
  if (line.empty()) return true;
  if (line.front() == '#') return !has_any_control_char(line);
  return is_known_hosts_entry(line);
}

}  // namespace pel
