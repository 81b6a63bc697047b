#pragma once

#include <string>
#include <string_view>

namespace pel::test {

// The text with the first `from` in it replaced by `to`; a fixture that lacks `from` throws.
inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  return text.replace(at, from.size(), to);
}

// The text with each line feed made a carriage return and line feed.
inline std::string with_crlf(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

}  // namespace pel::test
