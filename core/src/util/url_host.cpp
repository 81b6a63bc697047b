/*
 * Checks the host part of a URL and gives its normal text form. A bracketed host goes through the
 * IPv6 reader and writer, and an opaque host is only checked and escaped. Other hosts are
 * percent-decoded and mapped to an ASCII domain, and if that domain ends in a number it must be a
 * valid IPv4 address. Numeric tests run after the mapping, so escaped or unusual spellings of an
 * address end up as the same dotted text.
 */
#include "util/url_host.h"

#include <idn2.h>

#include <memory>
#include <vector>

#include "util/app_error.h"
#include "util/text_checks.h"

namespace pel::url_host {

namespace {

bool is_decimal_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex_digit(char c) {
  return is_decimal_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a hex digit that the caller has checked; other characters give a meaningless number.
int hex_value(char c) {
  if (is_decimal_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Only the text is lower-cased, so the prefix must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// Gives at least one part, even for empty text, so callers can use back() without a test. The
// parts point into the text and must not outlive it.
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

bool is_forbidden_host_code_point(unsigned char c) {
  // The length is given because the text begins with a NUL, which would otherwise end it at once.
  static constexpr std::string_view forbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
  return forbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// Stricter than the opaque host rule: a "%" still there after decoding is refused here, while an
// opaque host keeps its escapes.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Numbers bigger than any IPv4 part can be are kept at this value: still too big, never wrapped.
constexpr std::uint64_t too_big = 0x1'0000'0000ull;

// One dotted part: decimal, "0x" hex or leading-zero octal; an empty hex or octal body is 0.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  // The prefix needs a second character, so a lone "0" is read as decimal zero.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    bool digit_of_radix = radix == 16  ? is_ascii_hex_digit(c)
                          : radix == 8 ? (c >= '0' && c <= '7')
                                       : is_decimal_digit(c);
    // "08" is refused, since its leading zero makes it octal and 8 is no octal digit.
    if (!digit_of_radix) return std::nullopt;
    // Capping at each digit keeps the next multiplication far below the 64-bit limit, however long
    // the text is.
    value = std::min(value * radix + static_cast<unsigned>(hex_value(c)), too_big);
  }
  return value;
}

// Whether the browser would read this domain as an IPv4 address (and refuse it when that fails).
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_on_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    // One trailing dot is ignored, so "1.2.3.4." is still judged by its "4".
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

struct Idn2Free {
  void operator()(uint8_t* text) const { idn2_free(text); }
};

// Mapping, normalisation and validation of international names (non-transitional, no STD3
// rules); ASCII names without punycode labels need only lower-casing.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (unsigned char c : domain) {
    if (c >= 0x80) ascii = false;
    // A NUL would cut the text short for the library; it is forbidden anyway.
    if (c == 0) return std::nullopt;
  }
  bool has_punycode_label = false;
  for (auto label : split_on_dots(domain)) {
    // Such labels go through the library even in pure ASCII, so that their encoded content is
    // validated.
    if (starts_with_ignoring_case(label, "xn--")) has_punycode_label = true;
  }
  std::string result;
  if (ascii && !has_punycode_label) {
    result = ascii_lower(domain);
  } else {
    uint8_t* mapped = nullptr;
    int status = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(domain.c_str()), &mapped,
                                IDN2_NONTRANSITIONAL);
    // Takes ownership before the status is looked at, so the buffer is freed on each way out.
    std::unique_ptr<uint8_t, Idn2Free> owner(mapped);
    if (status != IDN2_OK || owner == nullptr) return std::nullopt;
    result = reinterpret_cast<const char*>(owner.get());
  }
  if (result.empty()) return std::nullopt;
  // Runs on the result, since the mapping can turn other characters into forbidden ASCII ones.
  for (unsigned char c : result) {
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  }
  return result;
}

// No decoding, lower-casing or number reading happens here: "A%41" stays as it is. Empty text
// gives an empty host, not a failure.
std::optional<std::string> parse_opaque_host(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
    if (c <= 0x1F || c >= 0x7F) {
      static constexpr char digits[] = "0123456789ABCDEF";
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape that is cut short or has no hex digits is copied as it stands, so "%4" and "%zz"
    // stay. Decoding happens once: "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) &&
        is_ascii_hex_digit(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  auto parts = split_on_dots(text);
  // Drops one trailing dot, but never the only part, so empty text still fails in the number
  // reader.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    // Every part but the last stands for exactly one byte.
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills every byte that the earlier parts left: "127.1" is 127.0.0.1.
  const std::uint64_t last_limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  // Earlier parts fill from the top byte down: for "127.1", 127 is shifted by 24 bits and added to
  // 1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

std::optional<Ipv6Address> parse_ipv6(std::string_view text) {
  Ipv6Address address{};
  std::size_t piece = 0;
  // Index of the first piece after "::", or empty while none has been seen.
  std::optional<std::size_t> compress;
  std::size_t at = 0;
  auto current = [&]() -> int {
    return at < text.size() ? static_cast<unsigned char>(text[at]) : -1;
  };

  if (current() == ':') {
    if (at + 1 >= text.size() || text[at + 1] != ':') return std::nullopt;
    at += 2;
    // The "::" counts as one zero piece, so reading goes on at piece 1.
    compress = ++piece;
  }
  while (current() != -1) {
    if (piece == 8) return std::nullopt;
    if (current() == ':') {
      // A second "::" would leave the number of zeros in each gap open.
      if (compress) return std::nullopt;
      ++at;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && current() != -1 && is_ascii_hex_digit(static_cast<char>(current()))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(current())));
      ++at;
      ++length;
    }
    if (current() == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits were read as hex, so they are read again as decimal; the hex value is dropped.
      at -= length;
      // Two free pieces are needed, so the address may start at piece 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (current() != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (current() == '.' && numbers_seen < 4) {
            ++at;
          } else {
            return std::nullopt;
          }
        }
        if (current() == -1 || !is_decimal_digit(static_cast<char>(current()))) return std::nullopt;
        while (current() != -1 && is_decimal_digit(static_cast<char>(current()))) {
          unsigned number = static_cast<unsigned>(current() - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A further digit after a zero means a leading zero, as in "01", which is refused
            // here.
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++at;
        }
        // Two numbers share a piece: 1 and 2 give 1 * 256 + 2, which is 0x0102.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (current() == ':') {
      ++at;
      // A single colon at the end has no piece after it.
      if (current() == -1) return std::nullopt;
    } else if (current() != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first, and leaves zeros in the gap. For
    // "::1", piece is 2 and compress 1, so one swap brings the 1 from index 1 to index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  std::optional<std::size_t> compress;
  // Starting at 1 means a single zero piece is not shortened, and the strict comparison below
  // keeps the first of two equally long runs.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      best_length = end - i;
      compress = i;
    }
    i = end;
  }
  std::string out;
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // After an earlier piece its own colon is already written, so one more completes the "::";
      // at the start both are needed.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string piece;
    // The second test writes one "0" for a zero piece; otherwise leading zeros are left out.
    for (unsigned value = address[i]; value != 0 || piece.empty(); value >>= 4) {
      piece.insert(piece.begin(), digits[value & 0xF]);
    }
    out += piece;
    if (i != 7) out += ':';
  }
  return out;
}

std::optional<std::string> parse_host(std::string_view text, bool opaque) {
  if (!text.empty() && text.front() == '[') {
    if (text.size() < 2 || text.back() != ']') return std::nullopt;
    auto address = parse_ipv6(text.substr(1, text.size() - 2));
    if (!address) return std::nullopt;
    return "[" + serialize_ipv6(*address) + "]";
  }
  if (opaque) return parse_opaque_host(text);
  // Decoding can produce broken UTF-8, which is replaced before the mapping sees it.
  auto ascii = domain_to_ascii(lossy_utf8(percent_decode(text)));
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  return ascii;
}

}  // namespace pel::url_host
