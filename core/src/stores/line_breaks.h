// Line-break normalising shared by the stores' free-text fields.
#pragma once

#include <string>
#include <string_view>

namespace pel {

// Every carriage return + line feed pair becomes one line feed; a lone carriage return stays.
inline std::string windows_breaks_to_line_feeds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace pel
