#include "ssh/stats/remote_text.h"

#include <glib.h>

#include "util/app_error.h"
#include "util/text_checks.h"

namespace pel {

namespace {
bool is_dropped(gunichar c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

// Cuts after `limit` code points.
std::string first_code_points(const std::string& text, std::size_t limit) {
  const char* start = text.c_str();
  const char* p = start;
  for (std::size_t i = 0; i < limit && *p; ++i) p = g_utf8_next_char(p);
  return std::string(start, static_cast<std::size_t>(p - start));
}

}  // namespace

std::string sanitize_remote_text(std::string_view input) {
  std::string valid = lossy_utf8(input);
  std::string kept;
  // Walks by length, not to the first NUL: a NUL is one more control character to drop.
  const char* end = valid.data() + valid.size();
  for (const char* p = valid.data(); p < end; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (!is_dropped(c)) kept.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
  }
  // Trimmed again after the cut, which may leave white space at the end.
  return trim_white_space(first_code_points(trim_white_space(kept), 64));
}

std::optional<std::string> sanitize_remote_text_optional(std::string_view text) {
  std::string cleaned = sanitize_remote_text(text);
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

}  // namespace pel
