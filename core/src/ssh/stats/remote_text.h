// Texts that a remote host sends and the core passes on as separate values are untrusted:
// control, zero-width and direction-changing characters are dropped and the text is cut.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pel {

// Drops control, zero-width and bidi characters, trims Unicode white space, keeps the first
// 64 code points and trims the end again. Invalid UTF-8 becomes U+FFFD first.
std::string sanitize_remote_text(std::string_view text);
// The same, but nothing instead of an empty text.
std::optional<std::string> sanitize_remote_text_optional(std::string_view text);

}  // namespace pel
