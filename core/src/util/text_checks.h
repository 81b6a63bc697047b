// The shared text rules: lengths in code points, trimming by the Unicode White_Space property,
// control characters, and the checks for ids, host aliases, colours and theme ids.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pel {

bool is_unicode_white_space(char32_t code_point);
// U+0000..U+001F and U+007F..U+009F.
bool is_control_char(char32_t code_point);

// One character of a UTF-8 text: its code point and byte length; an invalid byte reads as
// U+FFFD of length 1.
struct Utf8Char {
  char32_t code_point;
  std::size_t size;
};
Utf8Char utf8_char_at(std::string_view text, std::size_t offset);
// Well-formed UTF-8 throughout (NUL bytes included, as U+0000).
bool is_valid_utf8(std::string_view text);
// Whether `accept(code point)` holds for every character of a UTF-8 text.
template <class Accept>
bool all_code_points(std::string_view text, Accept accept) {
  for (std::size_t offset = 0; offset < text.size();) {
    auto decoded = utf8_char_at(text, offset);
    if (!accept(decoded.code_point)) return false;
    offset += decoded.size;
  }
  return true;
}

// The text without one leading UTF-8 byte-order mark (U+FEFF), when it starts with one.
std::string_view without_byte_order_mark(std::string_view text);

// Number of Unicode code points of a UTF-8 text (invalid bytes count one each).
std::size_t char_count(std::string_view text);
// The text up to the end of its first `count` code points (counted as char_count does).
std::string_view first_chars(std::string_view text, std::size_t count);
// A text from outside as a message quotes it: its first `count` code points, each byte that is
// not UTF-8 as U+FFFD, then "…" when the text goes on. Short and valid UTF-8 whatever it is given.
inline constexpr std::size_t kQuotedTextCharacters = 80;
std::string text_excerpt(std::string_view text, std::size_t count = kQuotedTextCharacters);
// Removes leading and trailing Unicode White_Space.
std::string trim_white_space(std::string_view text);
// The runs of text between runs of Unicode White_Space, as views into `text`.
std::vector<std::string_view> split_white_space(std::string_view text);
// The text without any character that has the Unicode White_Space property.
std::string remove_white_space(std::string_view text);
// A-Z lowered; every other character kept: one byte, one code point, or each byte of a text (a
// UTF-8 text keeps its other characters as they were).
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char32_t ascii_lower(char32_t c) {
  return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c;
}
inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}
// Full Unicode lower-casing (special casings included); invalid UTF-8 becomes U+FFFD first.
// GLib's working copy is wiped, so it may be given secrets.
std::string unicode_lower(std::string_view text);

// 1 to 64 characters of A-Z, a-z, 0-9, '-' and '_'; not trimmed first.
bool is_valid_id(std::string_view text);
// A control character other than tab and line feed (carriage return counts).
bool has_control_chars(std::string_view text);
// Any control character, tab and line feed included.
bool has_any_control_char(std::string_view text);
// 1 to 255 characters, no leading '-', no control or white space, none of *?!"'`\,
bool is_valid_host_alias(std::string_view text);
// '#' and six hexadecimal digits, exactly.
bool is_hex_color(std::string_view text);
// 1 to 40 characters of a-z, 0-9 and '-'.
bool is_valid_theme_id(std::string_view text);
// Absent stays absent; a present text is trimmed and becomes absent when nothing is left.
std::optional<std::string> color_text(const std::optional<std::string>& text);

}  // namespace pel
