/*
 * Encodes and decodes big-endian integers, length-prefixed strings and mpints. Every read ends in
 * WireReader::raw, which makes the bounds check and moves the offset, while the writer only
 * appends. The views a reader returns point into the caller's bytes, which must outlive them.
 */
#include "ssh/ssh_wire.h"

namespace pel::ssh {

std::uint8_t WireReader::u8() {
  return static_cast<std::uint8_t>(raw(1)[0]);
}

std::uint32_t WireReader::u32() {
  auto b = raw(4);
  // Each byte becomes unsigned before it is widened, since a signed char holding 0xFF would spread
  // its sign over the upper bits.
  return (std::uint32_t{static_cast<std::uint8_t>(b[0])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(b[1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(b[2])} << 8) |
         std::uint32_t{static_cast<std::uint8_t>(b[3])};
}

std::uint64_t WireReader::u64() {
  // The high half needs its own statement: C++ does not fix the order in which the two operands of
  // | are evaluated.
  std::uint64_t high = u32();
  return (high << 32) | u32();
}

std::string_view WireReader::string() {
  std::uint32_t length = u32();
  return raw(length);
}

std::string_view WireReader::raw(std::size_t count) {
  // Comparing with what remains avoids a sum of offset and count that could overflow. On a throw
  // the offset has not moved.
  if (count > remaining()) throw WireError("the data ends early");
  auto out = data_.substr(offset_, count);
  offset_ += count;
  return out;
}

std::string_view WireReader::mpint() {
  auto value = string();
  if (!value.empty() && (static_cast<std::uint8_t>(value[0]) & 0x80) != 0)
    throw WireError("a negative mpint");
  while (!value.empty() && value[0] == '\0') value.remove_prefix(1);
  return value;
}

WireWriter& WireWriter::u8(std::uint8_t value) {
  bytes_.push_back(static_cast<char>(value));
  return *this;
}

WireWriter& WireWriter::u32(std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes_.push_back(static_cast<char>((value >> shift) & 0xFF));
  return *this;
}

WireWriter& WireWriter::u64(std::uint64_t value) {
  u32(static_cast<std::uint32_t>(value >> 32));
  return u32(static_cast<std::uint32_t>(value));
}

WireWriter& WireWriter::string(std::string_view value) {
  u32(static_cast<std::uint32_t>(value.size()));
  return raw(value);
}

WireWriter& WireWriter::mpint(std::string_view magnitude) {
  while (!magnitude.empty() && magnitude[0] == '\0') magnitude.remove_prefix(1);
  // A set top bit would make the number negative, so magnitude 0x80 is written as length 2 and
  // bytes 00 80. Zero becomes length 0 with no bytes.
  const bool pad = !magnitude.empty() && (static_cast<std::uint8_t>(magnitude[0]) & 0x80) != 0;
  u32(static_cast<std::uint32_t>(magnitude.size() + (pad ? 1 : 0)));
  if (pad) bytes_.push_back('\0');
  return raw(magnitude);
}

WireWriter& WireWriter::raw(std::string_view value) {
  bytes_.append(value);
  return *this;
}

std::string WireWriter::framed() const {
  WireWriter frame;
  frame.u32(static_cast<std::uint32_t>(bytes_.size()));
  return frame.bytes_ + bytes_;
}

}  // namespace pel::ssh
