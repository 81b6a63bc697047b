// Readers of single tokens of the system tools' output (ping, tracert), in their English and
// Russian forms: the punctuation around a token, an IP address, a number and the millisecond
// unit. They never fail: text that does not fit gives nothing or false.
#pragma once

#include <asio/ip/address.hpp>
#include <cstddef>
#include <optional>
#include <string_view>

namespace pel {

// The token without the characters ( ) , [ ] at its start and end, in any number and mix.
std::string_view strip_token_punct(std::string_view token);

// An IP address written alone, possibly in brackets or parentheses and followed by one colon:
// "(192.0.2.1)", "[2001:db8::1]:" and "192.0.2.1:" read; "192.0.2.1:80" and "12" do not.
std::optional<asio::ip::address> parse_ip_token(std::string_view token);

struct ParsedNumber {
  double value = 0;
  // Bytes of the text the number took up.
  std::size_t length = 0;
};
// ASCII digits at the start of the text, with a fraction after "." or "," when digits follow it.
std::optional<ParsedNumber> parse_number(std::string_view text);

// Whether the text after a number names milliseconds: "ms" in any case or "мс", after optional
// blanks and tabs; with nothing skipped, also any text that begins outside ASCII (a localised
// unit, or U+FFFD for output that was not UTF-8).
bool is_ms_unit(std::string_view text);

}  // namespace pel
