// The lines of an ssh_config text that make OpenSSH run a program on the computer it runs on
// (ProxyCommand, LocalCommand, PermitLocalCommand, KnownHostsCommand, Match … exec). A version
// of a config file from another device that brings such a line is not written here on its own:
// whoever can write to the vault could otherwise run commands on every device of the user.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pel {

struct ConfigCommandLine {
  // The Host or Match line the directive sits under (empty before the first one), trimmed.
  std::string section;
  // The directive's own line, trimmed.
  std::string line;
  // The directive's keyword as written in the list above ("Match exec" for a Match line).
  std::string keyword;

  bool operator==(const ConfigCommandLine&) const = default;
};

// Every such line of `text`, in text order.
std::vector<ConfigCommandLine> config_command_lines(std::string_view text);

// The lines of `incoming` that `current` does not have under the same section: added, changed
// or moved to another section. Lines only `current` has (removed ones) are not listed.
std::vector<ConfigCommandLine> config_commands_added(std::string_view current,
                                                     std::string_view incoming);

}  // namespace pel
