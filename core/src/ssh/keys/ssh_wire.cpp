/*
 * Encodes and decodes the SSH binary forms, and decodes Base64. Every read goes through raw(),
 * which checks the count against what is left and then moves the offset, so the other readers need
 * no bounds checks of their own. The views that reads return point into the caller's data and last
 * only as long as it does. The writer appends to a single buffer.
 */
#include "ssh/keys/ssh_wire.h"

#include <sodium.h>

#include "util/app_error.h"

namespace pel::ssh {

namespace {
[[noreturn]] void truncated() {
  throw AppError::other("key: invalid format");
}
}  // namespace

std::uint32_t WireReader::u32() {
  auto bytes = raw(4);
  return (std::uint32_t(std::uint8_t(bytes[0])) << 24) |
         (std::uint32_t(std::uint8_t(bytes[1])) << 16) |
         (std::uint32_t(std::uint8_t(bytes[2])) << 8) | std::uint32_t(std::uint8_t(bytes[3]));
}

std::string_view WireReader::string() {
  std::uint32_t length = u32();
  return raw(length);
}

std::string_view WireReader::raw(std::size_t count) {
  // Comparing with what remains, rather than adding to the offset, leaves no sum that a huge
  // length could overflow.
  if (count > remaining()) truncated();
  auto out = data_.substr(offset_, count);
  offset_ += count;
  return out;
}

std::string_view WireReader::mpint() {
  auto value = string();
  if (!value.empty() && (std::uint8_t(value[0]) & 0x80) != 0) truncated();
  while (!value.empty() && value[0] == '\0') value.remove_prefix(1);
  return value;
}

void WireWriter::u32(std::uint32_t value) {
  auto& out = buffer_.bytes();
  out.push_back(std::uint8_t(value >> 24));
  out.push_back(std::uint8_t(value >> 16));
  out.push_back(std::uint8_t(value >> 8));
  out.push_back(std::uint8_t(value));
}

void WireWriter::string(std::string_view value) {
  u32(static_cast<std::uint32_t>(value.size()));
  raw(value);
}

void WireWriter::mpint(std::string_view magnitude) {
  while (!magnitude.empty() && magnitude[0] == '\0') magnitude.remove_prefix(1);
  // A set top bit would read back as a negative number: the single byte 0x80 is written as length
  // 2, then 00 80. A magnitude of zeros only becomes length 0.
  bool pad = !magnitude.empty() && (std::uint8_t(magnitude[0]) & 0x80) != 0;
  u32(static_cast<std::uint32_t>(magnitude.size() + (pad ? 1 : 0)));
  if (pad) buffer_.bytes().push_back(0);
  raw(magnitude);
}

void WireWriter::raw(std::string_view value) {
  buffer_.bytes().insert(buffer_.bytes().end(), value.begin(), value.end());
}

std::optional<Bytes> base64_decode(std::string_view text) {
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Success alone is not enough: decoding must also have consumed the text to its last character.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace pel::ssh
