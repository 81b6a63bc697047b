/*
 * Converts file attributes between the Attributes struct and their SFTP byte layout, and turns
 * status codes into text. Both directions use a flags word followed by the fields it announces in
 * one fixed order, so the branches of write_attrs and read_attrs must stay in step.
 */
#include "ssh/sftp/sftp_wire.h"

namespace pel::sftp {

std::string_view status_name(std::uint32_t code) {
  static constexpr std::string_view names[] = {
      "Ok",          "Eof",           "No such file",    "Permission denied",    "Failure",
      "Bad message", "No connection", "Connection lost", "Operation unsupported"};
  return code < std::size(names) ? names[code] : "Unknown";
}

void write_attrs(WireWriter& writer, const Attributes& attrs) {
  std::uint32_t flags = 0;
  if (attrs.size) flags |= kAttrSize;
  // One flag covers both ids, so a uid without a gid, or the reverse, is left out. The two times
  // follow the same rule.
  if (attrs.uid && attrs.gid) flags |= kAttrUidGid;
  if (attrs.permissions) flags |= kAttrPermissions;
  if (attrs.atime && attrs.mtime) flags |= kAttrAcModTime;
  writer.u32(flags);
  if (flags & kAttrSize) writer.u64(*attrs.size);
  if (flags & kAttrUidGid) writer.u32(*attrs.uid).u32(*attrs.gid);
  if (flags & kAttrPermissions) writer.u32(*attrs.permissions);
  if (flags & kAttrAcModTime) writer.u32(*attrs.atime).u32(*attrs.mtime);
}

Attributes read_attrs(WireReader& reader) {
  Attributes out;
  std::uint32_t flags = reader.u32();
  if (flags & kAttrSize) out.size = reader.u64();
  if (flags & kAttrUidGid) {
    out.uid = reader.u32();
    out.gid = reader.u32();
  }
  if (flags & kAttrPermissions) out.permissions = reader.u32();
  if (flags & kAttrAcModTime) {
    out.atime = reader.u32();
    out.mtime = reader.u32();
  }
  // The pairs must be consumed even though they are dropped, or the next read would start inside
  // them. A count larger than the data ends in the reader's WireError.
  if (flags & kAttrExtended) {
    std::uint32_t count = reader.u32();
    for (std::uint32_t i = 0; i < count; ++i) {
      reader.string();
      reader.string();
    }
  }
  return out;
}

}  // namespace pel::sftp
