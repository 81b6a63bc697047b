// The Windows command-line convention: how a command line falls into words, and how words are
// quoted so that a program started with them receives each one unchanged. Windows programs
// split their own command line; these are the rules they follow, kept as pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pel::platform {

// White space (the Unicode White_Space set) outside double quotes separates words; a double
// quote switches quoting and starts a word (`""` alone is one empty word); n backslashes
// before a double quote give n/2 backslashes and, when n is odd, a literal double quote;
// other backslashes are literal. An unclosed quote ends with the text.
std::vector<std::string> split_command_line(std::string_view line);

// The words joined by blanks, each quoted when it is empty or holds white space or a double
// quote: split_command_line gives the same words back.
std::string quote_command_line(const std::vector<std::string>& words);

}  // namespace pel::platform
