#include "util/json_scan.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

#include "util/json_read.h"
#include "util/text_checks.h"

namespace pel {

namespace {

enum class JsonToken {
  beginArray,
  endArray,
  beginObject,
  endObject,
  nameSeparator,
  valueSeparator,
  literal,
  string,
  number,
  endOfInput,
  fault,
};

// One token as the library's lexer takes it. `end` counts the bytes read once it is taken: one
// past its last byte, and for a fault one past the offending byte, where the end of the text
// counts as one byte more.
struct LexedToken {
  JsonToken type = JsonToken::fault;
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t decoded = 0;
  // How a message names it where it is unexpected.
  const char* name = "";
};

bool is_json_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_json_digit(char c) {
  return c >= '0' && c <= '9';
}

int json_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// How the library words a control byte in a string.
std::string control_character_reason(unsigned char c) {
  static constexpr const char* kNames[] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                           "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                           "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                           "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
  const char* short_form = c == '\b'   ? " or \\b"
                           : c == '\t' ? " or \\t"
                           : c == '\n' ? " or \\n"
                           : c == '\f' ? " or \\f"
                           : c == '\r' ? " or \\r"
                                       : "";
  char reason[112];
  std::snprintf(reason, sizeof reason,
                "invalid string: control character U+%04X (%s) must be escaped to \\u%04X%s", c,
                kNames[c], c, short_form);
  return reason;
}

// Where the last `kJsonExcerptCharacters` characters of a UTF-8 text begin (0 for a shorter one),
// never inside a character.
std::size_t start_of_excerpt_tail(std::string_view text) {
  std::size_t start = text.size();
  for (std::size_t count = 0; start > 0 && count < kJsonExcerptCharacters; ++count) {
    do {
      --start;
    } while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80);
  }
  return start;
}

// How many characters the quote shows for one character of the text.
std::size_t shown_width(const Utf8Char& c) {
  return c.code_point < 0x20 ? 8 : 1;  // "<U+000A>"
}

// What a fault's message quotes of `read`, the text read since the latest string or number
// began: each control byte spelled "<U+000A>" as the library spells it, each byte that is not
// UTF-8 as U+FFFD, so that the message is text; when that is longer than
// `kJsonExcerptCharacters` characters, its last ones after "…", a spelled byte whole or not at
// all. The fault lies at the end.
std::string quote_of_read(std::string_view read) {
  std::size_t start = start_of_excerpt_tail(read);
  std::size_t shown = 0;
  for (std::size_t at = start; at < read.size();) {
    const auto c = utf8_char_at(read, at);
    shown += shown_width(c);
    at += c.size;
  }
  bool cut = start > 0;
  while (shown > kJsonExcerptCharacters) {
    const auto c = utf8_char_at(read, start);
    shown -= shown_width(c);
    start += c.size;
    cut = true;
  }
  std::string out = cut ? "\u2026" : "";
  for (std::size_t at = start; at < read.size();) {
    const auto c = utf8_char_at(read, at);
    if (c.code_point < 0x20) {
      char spelled[16];
      std::snprintf(spelled, sizeof spelled, "<U+%04X>", static_cast<unsigned>(c.code_point));
      out += spelled;
    } else if (c.code_point == 0xFFFD && c.size == 1) {
      out += "\uFFFD";
    } else {
      out += read.substr(at, c.size);
    }
    at += c.size;
  }
  return out;
}

// Whether the library reads a number token as a finite value: it refuses one too large for a
// double, and an integer outside 64 bits is read as a double.
bool is_finite_number(std::string_view number) {
  std::size_t at = number[0] == '-' ? 1 : 0;
  // The value lies in [10^(magnitude - 1), 10^magnitude): count the digits before the point
  // that follow the leading zeros, or the zeros after the point before the first other digit.
  long long magnitude = 0;
  bool zero = true;
  while (at < number.size() && is_json_digit(number[at])) {
    if (number[at] != '0') zero = false;
    if (!zero) ++magnitude;
    ++at;
  }
  if (at < number.size() && number[at] == '.') {
    ++at;
    while (at < number.size() && is_json_digit(number[at])) {
      if (zero && number[at] != '0') zero = false;
      if (zero) --magnitude;
      ++at;
    }
  }
  if (zero) return true;
  if (at < number.size()) {  // the exponent
    ++at;
    const bool negative = number[at] == '-';
    if (number[at] == '-' || number[at] == '+') ++at;
    long long exponent = 0;
    for (; at < number.size(); ++at)
      exponent = std::min(exponent * 10 + (number[at] - '0'), 1LL << 40);
    magnitude += negative ? -exponent : exponent;
  }
  // The largest double lies between 10^308 and 10^309; only there does rounding decide.
  if (magnitude <= 308) return true;
  if (magnitude > 309) return false;
  double value = 0;
  return std::from_chars(number.data(), number.data() + number.size(), value).ec == std::errc{};
}

class StrictScanner {
 public:
  StrictScanner(std::string_view text, const JsonScanLimits& limits, JsonScanVisitor& visitor)
      : text_(text), limits_(limits), visitor_(visitor) {}

  bool run() {
    using Kind = JsonScanVisitor::Kind;
    // The open arrays (true) and objects (false), outermost first.
    std::vector<bool> open;
    LexedToken token = next();
    bool value_done = false;
    while (true) {
      if (!value_done) {
        switch (token.type) {
          case JsonToken::beginObject:
          case JsonToken::beginArray: {
            const bool array = token.type == JsonToken::beginArray;
            if (open.size() == limits_.max_depth) {
              throw JsonError("recursion limit exceeded: arrays and objects nest deeper than " +
                                  std::to_string(limits_.max_depth) + " levels",
                              JsonErrorCategory::syntax, 0, 0);
            }
            if (!visitor_.value(array ? Kind::array : Kind::object, token.start, token.end, 0))
              return false;
            token = next();
            if (token.type == (array ? JsonToken::endArray : JsonToken::endObject)) {
              if (!visitor_.close(token.end)) return false;
              value_done = true;
              continue;
            }
            open.push_back(array);
            if (!array) {
              if (!member_key(token)) return false;
              token = next();
            }
            continue;
          }
          case JsonToken::number:
            if (!is_finite_number(text_.substr(token.start, token.end - token.start))) {
              const auto [line, column] = json_line_and_column(text_, token.end);
              throw JsonError(
                  "number overflow parsing '" +
                      quote_of_read(text_.substr(token.start, token.end - token.start)) + "'",
                  JsonErrorCategory::syntax, line, column);
            }
            if (!visitor_.value(Kind::number, token.start, token.end, token.decoded)) return false;
            break;
          case JsonToken::string:
            if (!visitor_.value(Kind::string, token.start, token.end, token.decoded)) return false;
            break;
          case JsonToken::literal:
            if (!visitor_.value(Kind::literal, token.start, token.end, 0)) return false;
            break;
          case JsonToken::fault:
            refuse(token, "value", nullptr);
          default:
            refuse(token, "value", "'[', '{', or a literal");
        }
      }
      value_done = false;
      if (open.empty()) break;
      token = next();
      if (token.type == JsonToken::valueSeparator) {
        token = next();
        if (!open.back()) {
          if (!member_key(token)) return false;
          token = next();
        }
        continue;
      }
      if (token.type == (open.back() ? JsonToken::endArray : JsonToken::endObject)) {
        if (!visitor_.close(token.end)) return false;
        open.pop_back();
        value_done = true;
        continue;
      }
      if (open.back()) refuse(token, "array", "']'");
      refuse(token, "object", "'}'");
    }
    token = next();
    if (token.type != JsonToken::endOfInput) refuse(token, "value", "end of input");
    // The library stops at a NUL byte as at the end of the text, and would leave what follows
    // unread: the text is refused instead, whatever follows.
    if (token.start < text_.size()) {
      token.name = "NUL byte";
      refuse(token, "value", "end of input");
    }
    return true;
  }

 private:
  // A member's key and the colon after it.
  bool member_key(const LexedToken& token) {
    if (token.type != JsonToken::string) refuse(token, "object key", "string literal");
    if (!visitor_.key(token.start, token.end, token.decoded)) return false;
    const LexedToken colon = next();
    if (colon.type != JsonToken::nameSeparator) refuse(colon, "object separator", "':'");
    return true;
  }

  LexedToken next() {
    std::size_t white_space = 0;
    while (at_ < text_.size() && is_json_white_space(text_[at_])) {
      if (++white_space > limits_.max_white_space) {
        throw JsonError("too large: a run of white space longer than " +
                            std::to_string(limits_.max_white_space) + " characters",
                        JsonErrorCategory::data, 0, 0);
      }
      ++at_;
    }
    if (at_ == text_.size()) return {JsonToken::endOfInput, at_, at_ + 1, 0, "end of input"};
    const std::size_t start = at_;
    const auto structural = [&](JsonToken type, const char* name) {
      ++at_;
      return LexedToken{type, start, at_, 0, name};
    };
    switch (text_[at_]) {
      case '[':
        return structural(JsonToken::beginArray, "'['");
      case ']':
        return structural(JsonToken::endArray, "']'");
      case '{':
        return structural(JsonToken::beginObject, "'{'");
      case '}':
        return structural(JsonToken::endObject, "'}'");
      case ':':
        return structural(JsonToken::nameSeparator, "':'");
      case ',':
        return structural(JsonToken::valueSeparator, "','");
      case 't':
        return literal("true", "true literal");
      case 'f':
        return literal("false", "false literal");
      case 'n':
        return literal("null", "null literal");
      case '"':
        return string();
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return number();
      case '\0':
        // The library takes a NUL byte between tokens as the end of its input.
        return structural(JsonToken::endOfInput, "end of input");
      case '\xEF':
        if (at_ == 0) return byte_order_mark();
        break;
      default:
        break;
    }
    return fault(at_, "invalid literal");
  }

  // A fault at the byte at `offending`, or at the end of the text when that is its size.
  LexedToken fault(std::size_t offending, std::string reason) {
    reason_ = std::move(reason);
    return {JsonToken::fault, at_, offending + 1, 0, ""};
  }

  LexedToken literal(std::string_view word, const char* name) {
    for (std::size_t i = 1; i < word.size(); ++i) {
      if (at_ + i == text_.size() || text_[at_ + i] != word[i])
        return fault(at_ + i, "invalid literal");
    }
    const std::size_t start = at_;
    at_ += word.size();
    return {JsonToken::literal, start, at_, 0, name};
  }

  // The library skips a byte-order mark that opens the text (the reader refuses one before the
  // scan) and refuses what only begins like one.
  LexedToken byte_order_mark() {
    for (std::size_t i = 1; i < 3; ++i) {
      if (i == text_.size() || static_cast<unsigned char>(text_[i]) != (i == 1 ? 0xBB : 0xBF))
        return fault(i, "invalid BOM; must be 0xEF 0xBB 0xBF if given");
    }
    at_ = 3;
    return next();
  }

  LexedToken string() {
    const std::size_t size = text_.size();
    const std::size_t start = at_;
    read_from_ = start;
    std::size_t decoded = 0;
    std::size_t i = start + 1;
    // The four hex digits of a \u escape from `i`; nothing, with the fault set, when they are not.
    const auto code_unit = [&](int& unit) -> bool {
      unit = 0;
      for (std::size_t end = i + 4; i < end; ++i) {
        const int digit = i == size ? -1 : json_hex_digit(text_[i]);
        if (digit < 0) return false;
        unit = unit * 16 + digit;
      }
      return true;
    };
    constexpr const char* kHexDigits = "invalid string: '\\u' must be followed by 4 hex digits";
    constexpr const char* kUnpaired =
        "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
    constexpr const char* kIllFormed = "invalid string: ill-formed UTF-8 byte";
    while (true) {
      if (i == size) return fault(size, "invalid string: missing closing quote");
      const auto c = static_cast<unsigned char>(text_[i]);
      if (c == '"') break;
      if (c < 0x20) return fault(i, control_character_reason(c));
      if (c == '\\') {
        if (++i == size) return fault(size, "invalid string: forbidden character after backslash");
        if (std::string_view("\"\\/bfnrt").find(text_[i]) != std::string_view::npos) {
          ++decoded;
          ++i;
          continue;
        }
        if (text_[i] != 'u') return fault(i, "invalid string: forbidden character after backslash");
        ++i;
        int first = 0;
        if (!code_unit(first)) return fault(i, kHexDigits);
        if (first >= 0xDC00 && first <= 0xDFFF)
          return fault(i - 1,
                       "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
        if (first >= 0xD800 && first <= 0xDBFF) {
          for (char expected : {'\\', 'u'}) {
            if (i == size || text_[i] != expected) return fault(i, kUnpaired);
            ++i;
          }
          int second = 0;
          if (!code_unit(second)) return fault(i, kHexDigits);
          if (second < 0xDC00 || second > 0xDFFF) return fault(i - 1, kUnpaired);
          decoded += 4;
        } else {
          decoded += first < 0x80 ? 1 : first < 0x800 ? 2 : 3;
        }
        continue;
      }
      if (c < 0x80) {
        ++decoded;
        ++i;
        continue;
      }
      // The bytes that may follow a character's first byte: the first of them in [low, high],
      // the rest in 80..BF.
      std::size_t following = 0;
      unsigned char low = 0x80, high = 0xBF;
      if (c >= 0xC2 && c <= 0xDF) {
        following = 1;
      } else if (c == 0xE0) {
        following = 2, low = 0xA0;
      } else if (c == 0xED) {
        following = 2, high = 0x9F;
      } else if (c >= 0xE1 && c <= 0xEF) {
        following = 2;
      } else if (c == 0xF0) {
        following = 3, low = 0x90;
      } else if (c == 0xF4) {
        following = 3, high = 0x8F;
      } else if (c >= 0xF1 && c <= 0xF3) {
        following = 3;
      } else {
        return fault(i, kIllFormed);
      }
      for (std::size_t k = 1; k <= following; ++k) {
        if (i + k == size) return fault(size, kIllFormed);
        const auto next = static_cast<unsigned char>(text_[i + k]);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
          return fault(i + k, kIllFormed);
      }
      decoded += 1 + following;
      i += 1 + following;
    }
    at_ = i + 1;
    return {JsonToken::string, start, at_, decoded, "string literal"};
  }

  LexedToken number() {
    const std::size_t size = text_.size();
    const std::size_t start = at_;
    read_from_ = start;
    std::size_t i = start;
    // Refused at its first byte past the bound: what follows is not read.
    const auto within_bound = [&] {
      if (i - start > limits_.max_number_length) {
        throw JsonError("too large: a number longer than " +
                            std::to_string(limits_.max_number_length) + " characters",
                        JsonErrorCategory::data, 0, 0);
      }
    };
    const auto digits = [&] {
      while (i < size && is_json_digit(text_[i])) ++i;
      within_bound();
    };
    // One byte that must be a digit, after `what`.
    const auto digit_after = [&](const char* what) -> bool {
      ++i;
      within_bound();
      if (i == size || !is_json_digit(text_[i])) {
        reason_ = std::string("invalid number; expected ") + what;
        return false;
      }
      return true;
    };
    if (text_[i] == '-' && !digit_after("digit after '-'")) return fault(i, reason_);
    if (text_[i] == '0') {
      ++i;
      within_bound();
    } else {
      digits();
    }
    if (i < size && text_[i] == '.') {
      if (!digit_after("digit after '.'")) return fault(i, reason_);
      digits();
    }
    if (i < size && (text_[i] == 'e' || text_[i] == 'E')) {
      ++i;
      within_bound();
      if (i < size && (text_[i] == '+' || text_[i] == '-')) {
        if (!digit_after("digit after exponent sign")) return fault(i, reason_);
      } else if (i == size || !is_json_digit(text_[i])) {
        return fault(i, "invalid number; expected '+', '-', or digit after exponent");
      }
      digits();
    }
    at_ = i;
    return {JsonToken::number, start, at_, i - start, "number literal"};
  }

  // Refuses the text at `token` in the library's words: what it was reading (`context`), what
  // it found there and, when it says so, what it expected.
  [[noreturn]] void refuse(const LexedToken& token, const char* context, const char* expected) {
    const bool cut_short = token.end > text_.size();
    const auto [line, column] = json_line_and_column(text_, token.end);
    std::string message = "parse error at line " + std::to_string(line) + ", column " +
                          std::to_string(cut_short ? column + 1 : column) +
                          ": syntax error while parsing " + context + " - ";
    if (token.type == JsonToken::fault) {
      const std::size_t read = std::min(token.end, text_.size());
      message += reason_ + "; last read: '" +
                 quote_of_read(text_.substr(read_from_, read - read_from_)) + "'";
    } else {
      message += std::string("unexpected ") + token.name;
    }
    if (expected) message += std::string("; expected ") + expected;
    throw JsonError(message, cut_short ? JsonErrorCategory::eof : JsonErrorCategory::syntax, line,
                    column);
  }

  std::string_view text_;
  JsonScanLimits limits_;
  JsonScanVisitor& visitor_;
  std::size_t at_ = 0;
  // Where the text a fault's message quotes begins: the library quotes what it read since the
  // latest string or number began.
  std::size_t read_from_ = 0;
  std::string reason_;
};

void append_code_point(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace

bool scan_json_text(std::string_view text, const JsonScanLimits& limits, JsonScanVisitor& visitor) {
  return StrictScanner(text, limits, visitor).run();
}

std::string decode_json_string(std::string_view token) {
  std::string out;
  const std::string_view inside = token.substr(1, token.size() - 2);
  const auto unit_at = [&](std::size_t at) {
    std::uint32_t unit = 0;
    for (std::size_t i = at; i < at + 4; ++i)
      unit = unit * 16 + static_cast<std::uint32_t>(json_hex_digit(inside[i]));
    return unit;
  };
  for (std::size_t i = 0; i < inside.size(); ++i) {
    if (inside[i] != '\\') {
      out += inside[i];
      continue;
    }
    const char escaped = inside[++i];
    switch (escaped) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        std::uint32_t code_point = unit_at(i + 1);
        i += 4;
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
          code_point = 0x10000 + ((code_point - 0xD800) << 10) + (unit_at(i + 3) - 0xDC00);
          i += 6;
        }
        append_code_point(out, code_point);
        break;
      }
      default:  // " \ /
        out += escaped;
    }
  }
  return out;
}

std::pair<std::size_t, std::size_t> json_line_and_column(std::string_view text,
                                                         std::size_t consumed) {
  const auto before = text.substr(0, std::min(consumed, text.size()));
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const auto line_start = before.rfind('\n');
  const std::size_t column =
      line_start == std::string_view::npos ? before.size() : before.size() - line_start - 1;
  return {line, column};
}

}  // namespace pel
