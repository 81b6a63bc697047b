/*
 * Steps through UTF-8 text one code point at a time with GLib, and substitutes substrings in a
 * single forward pass.
 */
#include "ssh/config/config_text.h"

#include <glib.h>

namespace pel::config_text {

Decoded decode_at(std::string_view text, std::size_t offset) {
  const gchar* start = text.data() + offset;
  auto remaining = static_cast<gssize>(text.size() - offset);
  gunichar c = g_utf8_get_char_validated(start, remaining);
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
    // Malformed and cut-off sequences both land here and consume one byte, so scanning resumes at
    // the next: 0xFF gives 0xDCFF. The offset must be below the text's size.
    return {static_cast<char32_t>(0xDC00 + static_cast<unsigned char>(text[offset])), 1};
  }
  return {static_cast<char32_t>(c), static_cast<std::size_t>(g_utf8_next_char(start) - start)};
}

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    auto decoded = decode_at(text, offset);
    out.push_back(decoded.code_point);
    offset += decoded.size;
  }
  return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  std::size_t position = 0;
  while ((position = text.find(from, position)) != std::string::npos) {
    text.replace(position, from.size(), to);
    // Steps past the inserted text, so it is never searched again: "%%" to "%" turns "%%h" into
    // "%h" and stops.
    position += to.size();
  }
  return text;
}

}  // namespace pel::config_text
