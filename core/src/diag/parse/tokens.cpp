/*
 * Reads single words of tool output: strips the punctuation around them, recognises an IP address,
 * and measures a number and the unit behind it. parse_number and is_ms_unit are meant to be
 * chained, the length from the first telling where the text for the second begins.
 * strip_token_punct returns a view into the caller's text, which must outlive it.
 */
#include "diag/parse/tokens.h"

#include <charconv>
#include <limits>
#include <string>

#include "diag/target/lookup.h"

namespace pel {

namespace {

bool is_punct(char c) {
  return c == '(' || c == ')' || c == ',' || c == '[' || c == ']';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::optional<asio::ip::address> address_of(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  return ip_literal(std::string(text));
}

bool ascii_letter_is(char c, char lower) {
  return c == lower || c == static_cast<char>(lower - 'a' + 'A');
}

}  // namespace

std::string_view strip_token_punct(std::string_view token) {
  while (!token.empty() && is_punct(token.front())) token.remove_prefix(1);
  while (!token.empty() && is_punct(token.back())) token.remove_suffix(1);
  return token;
}

std::optional<asio::ip::address> parse_ip_token(std::string_view token) {
  const auto stripped = strip_token_punct(token);
  // The whole token goes first, because an IPv6 address may itself end in colons: "2001:db8::"
  // would be spoiled by cutting one off.
  if (auto address = address_of(stripped)) return address;
  if (!stripped.empty() && stripped.back() == ':') {
    // Stripped again for a bracket that stood before the colon: "[2001:db8::1]:" loses "[", then
    // ":", then "]".
    return address_of(strip_token_punct(stripped.substr(0, stripped.size() - 1)));
  }
  return std::nullopt;
}

std::optional<ParsedNumber> parse_number(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && is_digit(text[digits])) ++digits;
  if (digits == 0) return std::nullopt;
  std::size_t length = digits;
  // A separator counts only with a digit behind it: "12." gives 12 with length 2, "1,5" gives 1.5
  // with length 3.
  if (digits + 1 < text.size() && (text[digits] == '.' || text[digits] == ',') &&
      is_digit(text[digits + 1])) {
    std::size_t fraction = 0;
    while (digits + 1 + fraction < text.size() && is_digit(text[digits + 1 + fraction])) ++fraction;
    length = digits + 1 + fraction;
  }
  std::string number(text.substr(0, length));
  // from_chars knows only the point as a decimal separator, so a comma is replaced in the copy.
  if (length > digits) number[digits] = '.';
  double value = 0;
  const auto read = std::from_chars(number.data(), number.data() + number.size(), value);
  // from_chars leaves value untouched here, so a huge number would otherwise read as 0.
  if (read.ec == std::errc::result_out_of_range) value = std::numeric_limits<double>::infinity();
  return ParsedNumber{value, length};
}

bool is_ms_unit(std::string_view text) {
  std::size_t skipped = 0;
  while (skipped < text.size() && (text[skipped] == ' ' || text[skipped] == '\t')) ++skipped;
  const auto rest = text.substr(skipped);
  if (rest.size() >= 2 && ascii_letter_is(rest[0], 'm') && ascii_letter_is(rest[1], 's'))
    return true;
  if (rest.starts_with("\xD0\xBC\xD1\x81")) return true;  // "мс"
  // An unknown unit is accepted only directly behind the number; after a blank, a word outside
  // ASCII could be anything.
  if (skipped > 0) return false;
  return !rest.empty() && static_cast<unsigned char>(rest[0]) >= 0x80;
}

}  // namespace pel
