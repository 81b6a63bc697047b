/*
 * Reads what the kernel and udev publish about mounted file systems and turns it into plain
 * values. The mount table is read whole and parsed into records, whose device numbers then serve
 * to look up a label or the removable flag. A source that cannot be read gives an empty, zero or
 * false answer instead of an error, so callers cannot tell "none" from "unreadable".
 */
#include "platform/mounts.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <array>
#include <charconv>
#include <fstream>
#include <sstream>

#include "util/app_error.h"

namespace pel::platform {

namespace {

// Runs of spaces count as one separator, so no field is ever empty. The views point into `line`
// and are valid only as long as its text.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    if (end > start) fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

bool is_octal(char c) {
  return c >= '0' && c <= '7';
}

// The kernel writes space, tab, line feed and backslash in mount paths as \ooo.
std::string decode_octal_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && is_octal(text[i + 1]) && is_octal(text[i + 2]) &&
        is_octal(text[i + 3])) {
      // Three digits of three bits each: "\040" gives 0, 4 * 8 and 0, which is 32, a space.
      out += static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) |
                               (text[i + 3] - '0'));
      // Together with the loop's own step this passes all four characters, so a decoded backslash
      // is never read as the start of another escape.
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Both numbers must fill their side of the colon: "8:17" gives 8 and 17, while "8:1x" is refused.
// The outputs may be partly written on failure.
bool parse_device(std::string_view text, unsigned& major, unsigned& minor) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  auto first = std::from_chars(text.data(), text.data() + colon, major);
  auto second = std::from_chars(text.data() + colon + 1, text.data() + text.size(), minor);
  return first.ec == std::errc() && first.ptr == text.data() + colon && second.ec == std::errc() &&
         second.ptr == text.data() + text.size();
}

// The major number takes the upper 32 bits, so 8:17 and 17:8 get different keys.
std::uint64_t device_key(unsigned major, unsigned minor) {
  return (static_cast<std::uint64_t>(major) << 32) | minor;
}

// Reads to the end of the stream instead of asking for the size, since files under /proc report a
// size of zero. A file that cannot be opened gives an empty string.
std::string read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

std::vector<MountRecord> parse_mountinfo(std::string_view text) {
  std::vector<MountRecord> records;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto fields = split_fields(text.substr(start, end - start));
    start = end + 1;
    // id parent major:minor root mount-point options [optional fields...] - type source super
    if (fields.size() < 10) continue;
    // The optional fields vary in number, so the "-" is searched for from the first place it can
    // stand. With one optional field it is at 7, the type at 8 and the source at 9.
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    if (separator + 2 >= fields.size()) continue;
    MountRecord record;
    if (!parse_device(fields[2], record.device_major, record.device_minor)) continue;
    // Fields are decoded only after the split, as a decoded space would otherwise cut a path in
    // two.
    record.mount_point = lossy_utf8(decode_octal_escapes(fields[4]));
    record.fs_type = lossy_utf8(decode_octal_escapes(fields[separator + 1]));
    record.source = lossy_utf8(decode_octal_escapes(fields[separator + 2]));
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<MountRecord> read_mounts() {
  return parse_mountinfo(read_small_file("/proc/self/mountinfo"));
}

// Names are compared whole, so a FUSE type matches only with its subtype, as in "fuse.sshfs".
bool is_network_file_system(std::string_view fs_type) {
  static constexpr std::array<std::string_view, 16> kNetwork = {
      "nfs",        "nfs4",   "cifs",       "smb3",        "smbfs",
      "ncpfs",      "afs",    "ceph",       "9p",          "coda",
      "glusterfs",  "lustre", "fuse.sshfs", "fuse.rclone", "fuse.glusterfs",
      "fuse.davfs2"};
  for (std::string_view name : kNetwork) {
    if (fs_type == name) return true;
  }
  return fs_type == "davfs" || fs_type == "fuse.s3fs";
}

VolumeSizes volume_sizes(const std::filesystem::path& mount_point) {
  struct statvfs info {};
  // Block counts are in units of f_frsize, not f_bsize; widening before the multiplication keeps
  // large volumes from overflowing.
  if (::statvfs(mount_point.c_str(), &info) != 0) return {};
  return {static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize,
          static_cast<std::uint64_t>(info.f_bfree) * info.f_frsize};
}

std::string decode_udev_escapes(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned value = 0;
    // Both hex digits must be consumed: "My\x20Disk" becomes "My Disk", while "\x2g" stays as
    // written.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
        std::from_chars(name.data() + i + 2, name.data() + i + 4, value, 16).ptr ==
            name.data() + i + 4) {
      out += static_cast<char>(value);
      i += 3;
    } else {
      out += name[i];
    }
  }
  return lossy_utf8(out);
}

VolumeLabels::VolumeLabels() {
  std::error_code error;
  // With the error code given, a missing directory yields no entries instead of throwing. Labels
  // are a snapshot from construction time.
  for (const auto& link : std::filesystem::directory_iterator("/dev/disk/by-label", error)) {
    struct stat device {};
    // stat follows the link to the device node, whose st_rdev is the number of the device itself.
    if (::stat(link.path().c_str(), &device) != 0 || !S_ISBLK(device.st_mode)) continue;
    labels_.emplace_back(device_key(major(device.st_rdev), minor(device.st_rdev)),
                         decode_udev_escapes(link.path().filename().native()));
  }
}

std::string VolumeLabels::label_of(unsigned major, unsigned minor) const {
  for (const auto& [key, label] : labels_) {
    if (key == device_key(major, minor)) return label;
  }
  return "";
}

// The /sys/dev/block entry is a link, so it is resolved first; only then is the parent folder of a
// partition its disk.
bool is_removable_device(unsigned major, unsigned minor) {
  if (major == 0) return false;  // no block device behind it
  std::error_code error;
  auto device = std::filesystem::canonical(
      "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor), error);
  if (error) return false;
  // A partition carries no flag of its own; its disk is the folder above it.
  auto flag = device / "removable";
  if (!std::filesystem::exists(flag, error)) flag = device.parent_path() / "removable";
  return read_small_file(flag).starts_with("1");
}

}  // namespace pel::platform
