// SFTP version 3 on the wire: packet types, status codes, open and attribute flags, and file
// attributes in the protocol's layout (the integers and strings are the SSH wire encoding).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ssh/ssh_wire.h"

namespace pel::sftp {

enum PacketType : std::uint8_t {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kRead = 5,
  kWrite = 6,
  kLstat = 7,
  kSetstat = 9,
  kOpendir = 11,
  kReaddir = 12,
  kRemove = 13,
  kMkdir = 14,
  kRmdir = 15,
  kRealpath = 16,
  kStat = 17,
  kRename = 18,
  kReadlink = 19,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
  kExtended = 200,
  kExtendedReply = 201,
};

enum StatusCode : std::uint32_t {
  kOk = 0,
  kEof = 1,
  kNoSuchFile = 2,
  kPermissionDenied = 3,
  kFailure = 4,
  kBadMessage = 5,
  kNoConnection = 6,
  kConnectionLost = 7,
  kOpUnsupported = 8,
};

// Open flags.
inline constexpr std::uint32_t kOpenRead = 0x01;
inline constexpr std::uint32_t kOpenWrite = 0x02;
inline constexpr std::uint32_t kOpenAppend = 0x04;
inline constexpr std::uint32_t kOpenCreate = 0x08;
inline constexpr std::uint32_t kOpenTruncate = 0x10;
inline constexpr std::uint32_t kOpenExclusive = 0x20;

// Attribute flags.
inline constexpr std::uint32_t kAttrSize = 0x01;
inline constexpr std::uint32_t kAttrUidGid = 0x02;
inline constexpr std::uint32_t kAttrPermissions = 0x04;
inline constexpr std::uint32_t kAttrAcModTime = 0x08;
inline constexpr std::uint32_t kAttrExtended = 0x80000000;

// The name the protocol gives a status code ("No such file"), "Unknown" beyond the known ones.
std::string_view status_name(std::uint32_t code);

struct Attributes {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> uid, gid;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> atime, mtime;
};

struct NameEntry {
  std::string filename;
  std::string longname;
  Attributes attrs;
};

using ssh::WireError;
using ssh::WireReader;
using ssh::WireWriter;

// File attributes as the protocol lays them out: flags, then the fields the flags name.
// Extended pairs are read and dropped.
Attributes read_attrs(WireReader& reader);
void write_attrs(WireWriter& writer, const Attributes& attrs);

}  // namespace pel::sftp
