#include "ssh/sftp/sftp_wire.h"

namespace pel::sftp {

std::string_view status_name(std::uint32_t code) {
  static constexpr std::string_view names[] = {
      "Ok",          "Eof",           "No such file",    "Permission denied",    "Failure",
      "Bad message", "No connection", "Connection lost", "Operation unsupported"};
  return code < std::size(names) ? names[code] : "Unknown";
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
  bytes_.append(value);
  return *this;
}

WireWriter& WireWriter::attrs(const Attributes& value) {
  std::uint32_t flags = 0;
  if (value.size) flags |= kAttrSize;
  if (value.uid && value.gid) flags |= kAttrUidGid;
  if (value.permissions) flags |= kAttrPermissions;
  if (value.atime && value.mtime) flags |= kAttrAcModTime;
  u32(flags);
  if (flags & kAttrSize) u64(*value.size);
  if (flags & kAttrUidGid) u32(*value.uid).u32(*value.gid);
  if (flags & kAttrPermissions) u32(*value.permissions);
  if (flags & kAttrAcModTime) u32(*value.atime).u32(*value.mtime);
  return *this;
}

std::string WireWriter::framed() const {
  WireWriter frame;
  frame.u32(static_cast<std::uint32_t>(bytes_.size()));
  return frame.bytes_ + bytes_;
}

std::string_view WireReader::take(std::size_t count) {
  if (remaining() < count) throw WireError("packet too short");
  auto out = bytes_.substr(offset_, count);
  offset_ += count;
  return out;
}

std::uint8_t WireReader::u8() {
  return static_cast<std::uint8_t>(take(1)[0]);
}

std::uint32_t WireReader::u32() {
  auto b = take(4);
  return (std::uint32_t{static_cast<std::uint8_t>(b[0])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(b[1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(b[2])} << 8) |
         std::uint32_t{static_cast<std::uint8_t>(b[3])};
}

std::uint64_t WireReader::u64() {
  std::uint64_t high = u32();
  return (high << 32) | u32();
}

std::string WireReader::string() {
  std::uint32_t length = u32();
  return std::string(take(length));
}

Attributes WireReader::attrs() {
  Attributes out;
  std::uint32_t flags = u32();
  if (flags & kAttrSize) out.size = u64();
  if (flags & kAttrUidGid) {
    out.uid = u32();
    out.gid = u32();
  }
  if (flags & kAttrPermissions) out.permissions = u32();
  if (flags & kAttrAcModTime) {
    out.atime = u32();
    out.mtime = u32();
  }
  if (flags & kAttrExtended) {
    std::uint32_t count = u32();
    for (std::uint32_t i = 0; i < count; ++i) {
      string();
      string();
    }
  }
  return out;
}

}  // namespace pel::sftp
