/*
 * Applies the text rules by walking UTF-8 one decoded character at a time: utf8_char_at gives a
 * code point and its byte length, and the walking loops add that length to their offset. An
 * invalid byte counts as a character of length 1, so those loops also reach the end of malformed
 * text. Trimming, splitting, counting and the host alias rule build on this walk, while the id,
 * theme id and colour checks compare plain bytes because they accept ASCII only.
 */
#include "util/text_checks.h"

#include <glib.h>
#include <sodium.h>

#include <cstring>

#include "util/app_error.h"
#include "util/secret_bytes.h"

namespace pel {

// `offset` must be below text.size(), since the first byte is read without a check.
Utf8Char utf8_char_at(std::string_view text, std::size_t offset) {
  // ASCII is decoded here: GLib's validating decoder refuses a NUL byte, which is U+0000.
  const auto first = static_cast<unsigned char>(text[offset]);
  if (first < 0x80) return {first, 1};
  const gchar* start = text.data() + offset;
  gssize remaining = static_cast<gssize>(text.size() - offset);
  gunichar c = g_utf8_get_char_validated(start, remaining);
  // GLib gives -1 for an invalid sequence and -2 for one cut off by the end of the text. Both use
  // up a single byte, so a lone "\xE2\x82" reads as two U+FFFD characters.
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return {0xFFFD, 1};
  const gchar* next = g_utf8_next_char(start);
  return {static_cast<char32_t>(c), static_cast<std::size_t>(next - start)};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t offset = 0; offset < text.size();) {
    auto decoded = utf8_char_at(text, offset);
    // A well-formed U+FFFD takes three bytes; the one-byte form marks an invalid byte.
    if (decoded.code_point == 0xFFFD && decoded.size == 1) return false;
    offset += decoded.size;
  }
  return true;
}

namespace {

bool is_ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

// Zero-width characters such as U+200B and U+FEFF lack the White_Space property, so trimming and
// splitting keep them.
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_control_char(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  // The callback accepts every character, so the walk never stops early.
  all_code_points(text, [&](char32_t) {
    ++count;
    return true;
  });
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t offset = 0;
  // Whole characters are stepped over, so the cut never falls inside one: the first 2 characters
  // of "aé€" are 3 bytes. A count past the end gives the whole text.
  for (std::size_t seen = 0; seen < count && offset < text.size(); ++seen)
    offset += utf8_char_at(text, offset).size;
  return text.substr(0, offset);
}

std::string text_excerpt(std::string_view text, std::size_t count) {
  std::string out;
  std::size_t offset = 0;
  for (std::size_t seen = 0; seen < count && offset < text.size(); ++seen) {
    const auto decoded = utf8_char_at(text, offset);
    // The length tells an invalid byte from a real U+FFFD, which is three bytes long and is copied
    // as it stands.
    if (decoded.code_point == 0xFFFD && decoded.size == 1) {
      out += "\uFFFD";
    } else {
      out.append(text.substr(offset, decoded.size));
    }
    offset += decoded.size;
  }
  // Bytes are left only when the count ran out first, so a text of exactly `count` characters gets
  // no ellipsis.
  if (offset < text.size()) out += "\u2026";
  return out;
}

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto decoded = utf8_char_at(text, begin);
    if (!is_unicode_white_space(decoded.code_point)) break;
    begin += decoded.size;
  }
  // `end` moves only past characters that are not white space, so inner blanks stay and trailing
  // ones drop off. For " a b ", begin is 1 and end goes to 2, then 4, which gives "a b". A text of
  // blanks alone leaves begin at its end and gives an empty string.
  std::size_t end = begin;
  for (std::size_t offset = begin; offset < text.size();) {
    auto decoded = utf8_char_at(text, offset);
    offset += decoded.size;
    if (!is_unicode_white_space(decoded.code_point)) end = offset;
  }
  return std::string(text.substr(begin, end - begin));
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  bool in_word = false;
  for (std::size_t offset = 0; offset < text.size();) {
    auto decoded = utf8_char_at(text, offset);
    bool blank = is_unicode_white_space(decoded.code_point);
    // A word is stored when the blank after it is met: "ab  c" stores "ab" at offset 2, and the
    // second blank stores nothing. The last word has no blank after it and is stored after the
    // loop.
    if (blank && in_word) words.push_back(text.substr(word_start, offset - word_start));
    if (!blank && !in_word) word_start = offset;
    in_word = !blank;
    offset += decoded.size;
  }
  if (in_word) words.push_back(text.substr(word_start));
  return words;
}

std::string remove_white_space(std::string_view text) {
  std::string out;
  for (auto word : split_white_space(text)) out += word;
  return out;
}

namespace {
// g_utf8_strdown stops at a NUL byte, so the text is lower-cased piece by piece between them.
void append_lower(std::string& out, std::string_view valid_utf8) {
  while (true) {
    auto nul = valid_utf8.find('\0');
    auto piece = valid_utf8.substr(0, nul);
    if (!piece.empty()) {
      gchar* lowered = g_utf8_strdown(piece.data(), static_cast<gssize>(piece.size()));
      // Measured afresh because lower-casing can change the byte length: U+0130 takes two bytes,
      // its lower-case form three. The same length then serves the copy and the wipe, which must
      // come in that order.
      std::size_t length = std::strlen(lowered);
      out.append(lowered, length);
      sodium_memzero(lowered, length);
      g_free(lowered);
    }
    if (nul == std::string_view::npos) return;
    out += '\0';
    valid_utf8.remove_prefix(nul + 1);
  }
}
}  // namespace

// Room for the longest lower-casing (one and a half times the bytes) is reserved up front, so
// a secret is never left behind in a buffer the string grew out of.
std::string unicode_lower(std::string_view text) {
  std::string out;
  if (is_valid_utf8(text)) {
    out.reserve(text.size() * 2);
    append_lower(out, text);
  } else {
    // The repaired copy holds the same secret as `text`, so it is wiped too. Room is reserved from
    // its own size because it may be longer than the input.
    std::string valid = lossy_utf8(text);
    out.reserve(valid.size() * 2);
    append_lower(out, valid);
    wipe_text(valid);
  }
  return out;
}

bool is_valid_id(std::string_view text) {
  // The limit is in bytes, which equals characters here because the loop lets only ASCII through.
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    if (!is_ascii_alnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

std::string_view without_byte_order_mark(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

bool has_control_chars(std::string_view text) {
  // A lone byte 0x85 is invalid UTF-8 and reads as U+FFFD, so it does not count as the control
  // character U+0085.
  return !all_code_points(text,
                          [](char32_t c) { return !is_control_char(c) || c == '\t' || c == '\n'; });
}

bool has_any_control_char(std::string_view text) {
  return !all_code_points(text, [](char32_t c) { return !is_control_char(c); });
}

bool is_valid_host_alias(std::string_view text) {
  std::size_t count = char_count(text);
  // The count is tested before front(), which must not be called on an empty view. The limit is in
  // characters, so 255 two-byte letters still fit.
  if (count < 1 || count > 255 || text.front() == '-') return false;
  static constexpr std::u32string_view forbidden = U"*?!\"'`\\,";
  return all_code_points(text, [](char32_t c) {
    return !is_control_char(c) && !is_unicode_white_space(c) &&
           forbidden.find(c) == std::u32string_view::npos;
  });
}

bool is_hex_color(std::string_view text) {
  // The length test comes first so that text[0] exists; short forms such as "#fff" fail it.
  if (text.size() != 7 || text[0] != '#') return false;
  for (char c : text.substr(1)) {
    if (!g_ascii_isxdigit(c)) return false;
  }
  return true;
}

bool is_valid_theme_id(std::string_view text) {
  if (text.empty() || text.size() > 40) return false;
  for (char c : text) {
    // Upper case and '_' are refused here, unlike in is_valid_id.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::optional<std::string> color_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // Only blankness is judged; whether the text is a colour is left to is_hex_color.
  std::string trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace pel
