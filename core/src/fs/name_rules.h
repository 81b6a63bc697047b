// The checks of a new file or folder name: the portable rules (local and remote names alike),
// the stricter Windows rules, and the name's quoted debug form that every refusal shows.
#pragma once

#include <string>
#include <string_view>

namespace pel {

// Empty or only white space, "." or "..", over 255 UTF-8 bytes, or a "/" or NUL inside:
// throws invalidName "invalid name: {debug name}: {reason}".
void validate_file_name(std::string_view name);

// The portable rules, then the characters, endings and device names Windows refuses.
void validate_windows_file_name(std::string_view name);

// The rules of the system the core runs on, for names of local items.
void validate_local_file_name(std::string_view name);

// The name in double quotes; quote and backslash escaped, \n \r \t \0 for those characters,
// and other control or non-printable characters as \u{hex}.
std::string debug_name(std::string_view name);

}  // namespace pel
