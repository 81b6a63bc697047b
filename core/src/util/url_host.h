// Host parsing as web browsers do it: bracketed IPv6, IPv4 in its decimal, octal and hex forms,
// international domain names turned into their ASCII form, and the opaque hosts of other
// schemes. Each parser answers nothing when the text is no host of its kind.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pel::url_host {

// `opaque` is true for schemes without browser host rules (anything but http, https, ws, wss,
// ftp and file); such hosts are kept as written, only percent-encoded.
std::optional<std::string> parse_host(std::string_view text, bool opaque);

// The IPv4 number of a dotted text ("127.1", "0x7f.0.0.1", "2130706433"), or nothing.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);
std::string serialize_ipv4(std::uint32_t address);

using Ipv6Address = std::array<std::uint16_t, 8>;
// The text between the brackets.
std::optional<Ipv6Address> parse_ipv6(std::string_view text);
// Lower-case hex, the first longest run of two or more zero pieces written "::"; no brackets.
std::string serialize_ipv6(const Ipv6Address& address);

// Percent-decoding of bytes: "%" and two hex digits become that byte, anything else stays.
std::string percent_decode(std::string_view text);

}  // namespace pel::url_host
