// The line shapes every key file format is made of. A key file lives in ~/.ssh, where ssh's
// config reader meets it as soon as an Include reaches its name; a file of only these shapes
// gives that reader nothing it can act on: armour and header lines start with a word that is no
// keyword, body lines are one word without an argument, blank lines are skipped.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pel::ssh {

// The text's lines without their endings. Each line ends in LF or CRLF (ssh ends a line at LF
// and drops a CR before it), the last one may end without either. Nothing when a CR stands
// anywhere else: a reader that ends lines there too would see lines ssh does not.
std::optional<std::vector<std::string_view>> key_text_lines(std::string_view text);

// Spaces and tabs only (or nothing): a line ssh skips.
bool is_blank_key_line(std::string_view line);

// The lines left once the blank ones before and after are dropped.
std::span<const std::string_view> without_blank_ends(std::span<const std::string_view> lines);

// True when every line holds the Base64 alphabet only and together they are the one canonical
// encoding of what they carry: padding only at the very end, no stray bits, at least one byte.
bool is_canonical_base64(std::span<const std::string_view> lines);

// Whole bytes in hex: an even, non-zero number of hex digits of either case.
bool is_hex_text(std::string_view text);

}  // namespace pel::ssh
