/*
 * Prepares Windows Terminal settings for import. clean_settings_json turns text with comments and
 * trailing commas into plain JSON in one pass, leaving strings untouched, and scheme_from_settings
 * reads one scheme from a parsed value, counting those it refuses instead of failing the whole
 * import.
 */
#include "wt/schemes/settings_import.h"

#include "util/text_checks.h"

namespace pel::wt {

namespace {

constexpr std::size_t kMaxNameChars = 128;

bool is_closing_bracket(char c) {
  return c == '}' || c == ']';
}

}  // namespace

std::string clean_settings_json(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // White space and commas are held back until the next token shows whether the comma stays. In
  // "[1, ]" the comma and the space wait, then "]" drops the comma and the result is "[1 ]"; in
  // "[1, 2]" both are written.
  std::string pending_space;
  bool in_string = false;
  bool comma_pending = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (in_string) {
      out += c;
      ++at;
      if (c == '"') {
        in_string = false;
      } else if (c == '\\' && at < text.size()) {
        // An escaped quote does not end the string.
        out += text[at++];
      }
      continue;
    }
    if (text.substr(at, 2) == "//") {
      auto line_end = text.find('\n', at + 2);
      if (line_end == std::string_view::npos) {
        at = text.size();
      } else {
        at = line_end + 1;
        pending_space += '\n';
      }
      continue;
    }
    if (text.substr(at, 2) == "/*") {
      auto comment_end = text.find("*/", at + 2);
      at = comment_end == std::string_view::npos ? text.size() : comment_end + 2;
      pending_space += ' ';
      continue;
    }
    // Decoded as a whole character, since some Unicode white space takes several bytes.
    auto character = utf8_char_at(text, at);
    auto bytes = text.substr(at, character.size);
    at += character.size;
    if (is_unicode_white_space(character.code_point)) {
      pending_space += bytes;
      continue;
    }
    if (c == ',') {
      // Of two commas in a row only the second can be dropped; the first stays and the
      // document still fails to parse, as it should.
      if (comma_pending) out += ',';
      out += pending_space;
      pending_space.clear();
      comma_pending = true;
      continue;
    }
    if (comma_pending && !is_closing_bracket(c)) out += ',';
    comma_pending = false;
    out += pending_space;
    pending_space.clear();
    out += bytes;
    if (c == '"') in_string = true;
  }
  if (comma_pending) out += ',';
  out += pending_space;
  return out;
}

bool is_wt_color(std::string_view text) {
  // Allows 3, 6 or 8 digits after "#". The size test comes first, so text[0] is not read from an
  // empty text.
  if ((text.size() != 4 && text.size() != 7 && text.size() != 9) || text[0] != '#') return false;
  for (char c : text.substr(1)) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::optional<Scheme> scheme_from_settings(const JsonValue& value, std::size_t& skipped) {
  Scheme scheme;
  try {
    scheme = Scheme::from_json(value);
  } catch (const JsonError&) {
    ++skipped;
    return std::nullopt;
  }
  auto name = trim_white_space(scheme.name);
  auto name_chars = char_count(name);
  bool valid = name_chars >= 1 && name_chars <= kMaxNameChars && !has_any_control_char(name);
  // One bad color refuses the whole scheme, and `skipped` grows by one however many fields are
  // wrong.
  Scheme::visit_fields(scheme, [&](std::string_view key, const auto& field) {
    if constexpr (kIsOptionalField<decltype(field)>) {
      if (field && !is_wt_color(*field)) valid = false;
    } else {
      if (key != "name" && !is_wt_color(field)) valid = false;
    }
  });
  if (!valid) {
    ++skipped;
    return std::nullopt;
  }
  return scheme;
}

}  // namespace pel::wt
