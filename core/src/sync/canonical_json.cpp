/*
 * Writes a JSON value as text that is the same for equal content, by walking it recursively and
 * appending to one string. Members come out in byte order because nlohmann::json keeps objects in
 * a sorted map; nothing is sorted here. Doubles take their own path, which splits the shortest
 * round-trip digits from the exponent and lays them out anew. Any change to the output, even of
 * one character, changes the digests built on it.
 */
#include "sync/canonical_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace pel {

namespace {

using nlohmann::json;

// Exponents of the first significant digit that are written without an exponent.
constexpr int kPlainExponentLow = -5;
// Both bounds are inclusive: 1e15 is written 1000000000000000.0, while 1e16 becomes 1e+16.
constexpr int kPlainExponentHigh = 15;

// Escapes only the quote, the backslash and bytes below 0x20. Everything else, including "/", 0x7f
// and the bytes of multi-byte UTF-8, is copied unchanged.
void append_string(std::string& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0x0f];
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out of
  // room and its error code needs no check.
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

class Writer {
 public:
  Writer(std::string& out, JsonLayout layout) : out_(out), pretty_(layout == JsonLayout::pretty) {}

  void write(const json& value, std::size_t depth) {
    switch (value.type()) {
      case json::value_t::object:
        write_container(value, depth, '{', '}', [&](const auto& member) {
          append_string(out_, member.key());
          out_ += pretty_ ? ": " : ":";
          write(member.value(), depth + 1);
        });
        break;
      case json::value_t::array:
        write_container(value, depth, '[', ']',
                        [&](const auto& element) { write(*element, depth + 1); });
        break;
      case json::value_t::string:
        append_string(out_, value.get_ref<const std::string&>());
        break;
      case json::value_t::boolean:
        out_ += value.get<bool>() ? "true" : "false";
        break;
      case json::value_t::number_integer:
        append_integer(out_, value.get<std::int64_t>());
        break;
      case json::value_t::number_unsigned:
        // Kept apart from the signed case so that values above the int64 maximum are not written
        // as negative numbers.
        append_integer(out_, value.get<std::uint64_t>());
        break;
      case json::value_t::number_float:
        out_ += canonical_double(value.get<double>());
        break;
      // Besides null itself, this takes the library's binary and discarded values.
      default:
        out_ += "null";
        break;
    }
  }

 private:
  // `write_item` is given the iterator: objects need its key, arrays its value.
  template <class WriteItem>
  void write_container(const json& value, std::size_t depth, char open, char close,
                       WriteItem write_item) {
    out_ += open;
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out_ += ',';
      first = false;
      new_line(depth + 1);
      write_item(it);
    }
    // An empty container skips this line break, so it is written {} or [] in the pretty layout
    // too.
    if (!first) new_line(depth);
    out_ += close;
  }

  void new_line(std::size_t depth) {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(depth * 2, ' ');
  }

  std::string& out_;
  bool pretty_;
};

}  // namespace

std::string canonical_double(double value) {
  if (!std::isfinite(value)) return "null";
  // -0.0 compares equal to 0, so only the sign bit tells the two apart.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // The shortest digits that read back to the same double, as "d.ddde±xx".
  char buffer[40];
  // At most 17 digits, a sign, a point and a three-digit exponent: 24 characters, well within the
  // buffer.
  auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  std::string out;
  if (scientific.front() == '-') {
    out += '-';
    scientific.remove_prefix(1);
  }
  auto e = scientific.find('e');
  std::string digits(1, scientific.front());
  // With a single digit, as in "1e+16", the e stands at index 1 and there is no fraction.
  // "1.5e-07" gives the digits "15" and the exponent -7.
  if (e > 1) digits += scientific.substr(2, e - 2);
  auto exponent_text = scientific.substr(e + 1);
  bool negative_exponent = exponent_text.front() == '-';
  int exponent = 0;
  // Starts past the sign because from_chars does not accept a leading plus.
  std::from_chars(exponent_text.data() + 1, exponent_text.data() + exponent_text.size(), exponent);
  if (negative_exponent) exponent = -exponent;

  if (exponent > kPlainExponentHigh || exponent < kPlainExponentLow) {
    out += digits.front();
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += negative_exponent ? "e-" : "e+";
    // Going through an int drops the padding zero of to_chars: e-07 becomes e-7.
    out += std::to_string(negative_exponent ? -exponent : exponent);
  } else if (exponent < 0) {
    out += "0.";
    // For 0.00001 the exponent is -5, so four zeros go between the point and the digit.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    // Number of digits before the point. 1200 has the digits "12" and exponent 3, so two zeros and
    // ".0" are added; 123.45 has exponent 2 and is split after three digits.
    auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, whole);
      out += '.';
      out.append(digits, whole);
    }
  }
  return out;
}

void append_canonical_json(std::string& out, const json& value, JsonLayout layout) {
  Writer(out, layout).write(value, 0);
}

std::string canonical_json(const json& value, JsonLayout layout) {
  std::string out;
  append_canonical_json(out, value, layout);
  return out;
}

}  // namespace pel
