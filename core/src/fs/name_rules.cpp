/*
 * Decides whether a text may name a new item, and throws with the name quoted when it may not. The
 * portable rules look at bytes; the Windows rules run them first and then walk the code points.
 * Which set holds for local items is chosen at build time. Refusals go through refuse and
 * debug_name, so control characters and broken bytes reach the message in readable form.
 */
#include "fs/name_rules.h"

#include <glib.h>

#include <cstdio>

#include "util/app_error.h"
#include "util/json_read.h"
#include "util/text_checks.h"

namespace pel {

namespace {

struct CodePoint {
  char32_t value;
  std::size_t size;
};

// Invalid bytes decode as U+FFFD of one byte; argument texts come from JSON and are valid.
CodePoint decode_at(std::string_view text, std::size_t offset) {
  if (text[offset] == '\0') return {0, 1};  // GLib's validating decoder refuses NUL
  const gchar* start = text.data() + offset;
  // A broken or cut-off sequence advances by one byte, so the walk goes on with the next byte and
  // always ends. The offset must lie inside the text.
  gunichar c = g_utf8_get_char_validated(start, static_cast<gssize>(text.size() - offset));
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return {0xFFFD, 1};
  return {static_cast<char32_t>(c), static_cast<std::size_t>(g_utf8_next_char(start) - start)};
}

template <class Visit>
void for_each_code_point(std::string_view text, Visit visit) {
  for (std::size_t offset = 0; offset < text.size();) {
    CodePoint c = decode_at(text, offset);
    visit(c.value);
    offset += c.size;
  }
}

bool is_printable(char32_t c) {
  if (c == ' ') return true;
  switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    case G_UNICODE_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void append_utf8(std::string& out, char32_t c) {
  // Six bytes is the room g_unichar_to_utf8 asks for. It adds no NUL, so the length is passed on.
  char buffer[6];
  gint length = g_unichar_to_utf8(static_cast<gunichar>(c), buffer);
  out.append(buffer, static_cast<std::size_t>(length));
}

[[noreturn]] void refuse(std::string_view name, std::string_view reason) {
  throw AppError::invalid(debug_name(name) + ": " + std::string(reason));
}

// "/" is not in this list because validate_file_name has already refused it.
bool is_windows_forbidden(char32_t c) {
  if (is_control_char(c)) return true;
  switch (c) {
    case '"':
    case '*':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}

// The text without its trailing white space (leading white space stays part of the name).
std::string_view trim_end_white_space(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t offset = 0; offset < text.size();) {
    CodePoint c = decode_at(text, offset);
    offset += c.size;
    // The end moves only past characters that are not white space: "a b  " gives 3, which keeps
    // the inner space.
    if (!is_unicode_white_space(c.value)) end = offset;
  }
  return text.substr(0, end);
}

bool is_reserved_device_name(std::string_view name) {
  // Only the part before the first dot counts, without trailing white space: "nul.tar.gz" becomes
  // "NUL" and "con .txt" becomes "CON".
  std::string stem(trim_end_white_space(name.substr(0, name.find('.'))));
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  // Exactly one digit from 1 to 9 may follow: "COM1" is reserved, "COM0" and "COM10" are not.
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT"))) {
    return stem[3] >= '1' && stem[3] <= '9';
  }
  return false;
}

}  // namespace

std::string debug_name(std::string_view whole) {
  // A name from outside may be of any length: only the first characters json_excerpt keeps are
  // quoted, and its "…" follows the closing quote.
  const std::string excerpt = json_excerpt(whole);
  constexpr std::string_view kCut = "…";
  // A cut excerpt ends in the mark, which is taken off here so that it does not land inside the
  // quotes.
  const std::string_view name =
      excerpt == whole ? whole : std::string_view(excerpt).substr(0, excerpt.size() - kCut.size());
  std::string out = "\"";
  for_each_code_point(name, [&](char32_t c) {
    switch (c) {
      case '"':
        out += "\\\"";
        return;
      case '\\':
        out += "\\\\";
        return;
      case '\n':
        out += "\\n";
        return;
      case '\r':
        out += "\\r";
        return;
      case '\t':
        out += "\\t";
        return;
      case '\0':
        out += "\\0";
        return;
      default:
        break;
    }
    if (!is_printable(c)) {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
      out += buffer;
      return;
    }
    append_utf8(out, c);
  });
  out += "\"";
  if (name.size() < whole.size()) out += kCut;
  return out;
}

void validate_file_name(std::string_view name) {
  if (trim_white_space(name).empty()) refuse(name, "empty");
  if (name == "." || name == "..") refuse(name, "reserved");
  // Bytes are counted, not characters: 127 times "é" is 254 bytes and passes, 128 times is 256 and
  // does not.
  if (name.size() > 255) refuse(name, "too long");
  if (name.find('/') != std::string_view::npos) refuse(name, "contains a path separator");
  if (name.find('\0') != std::string_view::npos) refuse(name, "contains a NUL character");
}

void validate_windows_file_name(std::string_view name) {
  validate_file_name(name);
  // One walk gathers both facts. The name is not empty by now, so last is always set; "a?." is
  // refused for its "?" first.
  bool forbidden = false;
  char32_t last = 0;
  for_each_code_point(name, [&](char32_t c) {
    forbidden = forbidden || is_windows_forbidden(c);
    last = c;
  });
  if (forbidden) refuse(name, "contains a character Windows does not allow");
  if (last == ' ' || last == '.') refuse(name, "ends with a space or a dot");
  if (is_reserved_device_name(name)) refuse(name, "is a reserved device name");
}

void validate_local_file_name(std::string_view name) {
#ifdef _WIN32
  validate_windows_file_name(name);
#else
  validate_file_name(name);
#endif
}

}  // namespace pel
