// Whether a version of an ssh_config file from another device may be written here on its own.
// Whoever can write to the vault could otherwise make ssh run or load programs on every device of
// the user, so a version that adds or changes anything ssh could turn into that waits for the
// user's decision. The text is read with the configuration reader ssh_hosts uses, which agrees
// with OpenSSH; what that reader cannot read alike is held as well.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pel {

struct ConfigCommandLine {
  // The Host or Match line the line sits under (empty before the first one), trimmed.
  std::string section;
  // The held line itself, trimmed.
  std::string line;
  // What would run or load through it: the directive's name as ssh_config(5) spells it ("Match
  // exec" for a Match line that runs a command; for a value that a command line expands, the
  // name of that command line's directive).
  std::string keyword;

  bool operator==(const ConfigCommandLine&) const = default;
};

// The lines of `incoming` that keep it from being written over `reference` (what this PC
// already has) without the user, in text order; none when it may be written. A line is held
// when `incoming` adds it, changes it or moves it against the lines around it, and it
//  - is a directive not known to be safe whatever its value (unknown ones included), a Match
//    line with a criterion other than the plain name tests, or an Include of a file that may lie
//    outside ~/.ssh;
//  - sets a value (HostName, User, Port ...) that an unchanged command line which may apply to
//    the same host, in this file or another, expands through its % tokens;
//  - is one the reader cannot read as ssh does, or holds a control character other than a tab
//    (a carriage return counts unless it ends the line before its line feed).
// `other_files` are the texts of the other config files on this PC (the main file and those it
// includes), whose command lines may expand the values `incoming` sets.
std::vector<ConfigCommandLine> config_lines_held(std::string_view reference,
                                                 std::string_view incoming,
                                                 const std::vector<std::string>& other_files = {});

// The names of what the held lines would run or load, each once, in text order.
std::vector<std::string> held_names(const std::vector<ConfigCommandLine>& held);

}  // namespace pel
