// The target of a diagnostics command: an alias of ~/.ssh/config, a host name or an IP address,
// turned into the text shown to the user, the name to look up and the SSH port.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/places.h"

namespace pel {

struct DiagTarget {
  // Trimmed, one pair of enclosing brackets removed; also the alias looked up in the config.
  std::string target;
  // The alias's HostName (or the target itself), trimmed, brackets removed.
  std::string host;
  std::uint16_t port = 22;
};

// 1 to 253 bytes of ASCII letters, digits and - . : [ ] _, not starting with "-"; else throws
// invalidName naming the text in its quoted form.
void check_target_text(std::string_view text);

// "[x]" gives "x", "[]" the empty text; anything else stays as it is.
std::string strip_brackets(std::string_view text);

// The blocking part of resolve_target: reads ~/.ssh/config (a missing or unreadable one counts
// as empty) and applies the alias's HostName and Port; `local_user` fills %u.
DiagTarget resolve_target_job(std::string_view text, const std::filesystem::path& home,
                              std::string_view local_user);

// Checks the trimmed text before any file is touched, then runs resolve_target_job on the
// blocking pool with the home folder and local user of `places`.
asio::awaitable<DiagTarget> resolve_target(const Places& places, std::string text);

}  // namespace pel
