// Small text helpers shared by the configuration reader's files: code-point scanning that
// keeps invalid bytes distinct, and strict decimal numbers.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pel::config_text {

// The code points of a text. An invalid byte becomes 0xDC00 + byte, a value no valid UTF-8
// decodes to, so exact comparisons still tell different bytes apart.
std::vector<char32_t> code_points(std::string_view text);

// Offset and size of the code point at `offset` (an invalid byte has size 1).
struct Decoded {
  char32_t code_point;
  std::size_t size;
};
Decoded decode_at(std::string_view text, std::size_t offset);

// A decimal number with an optional leading "+": no sign alone, no other characters, no
// overflow of T.
template <class T>
std::optional<T> parse_plus_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Replaces every occurrence of `from`, scanning left to right.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

}  // namespace pel::config_text
