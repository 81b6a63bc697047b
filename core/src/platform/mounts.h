// What the system says about mounted file systems: the mount table of this process, sizes,
// labels and whether the device is removable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pel::platform {

struct MountRecord {
  std::string mount_point;  // octal escapes decoded; invalid UTF-8 replaced
  std::string fs_type;
  std::string source;
  unsigned device_major = 0;
  unsigned device_minor = 0;
};

// The records of a /proc/<pid>/mountinfo text in its order; malformed lines are skipped.
std::vector<MountRecord> parse_mountinfo(std::string_view text);
// This process's mount table; empty when it cannot be read.
std::vector<MountRecord> read_mounts();

// Network file systems, whose size queries may hang on an unreachable server.
bool is_network_file_system(std::string_view fs_type);

struct VolumeSizes {
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;  // all free blocks, not only those open to this user
};
// Zeros when the query fails.
VolumeSizes volume_sizes(const std::filesystem::path& mount_point);

// Labels by device number from /dev/disk/by-label (empty when the system keeps none).
class VolumeLabels {
 public:
  VolumeLabels();
  std::string label_of(unsigned major, unsigned minor) const;

 private:
  std::vector<std::pair<std::uint64_t, std::string>> labels_;
};

// Whether the block device (or the disk a partition belongs to) is marked removable.
bool is_removable_device(unsigned major, unsigned minor);

// Decodes the \xNN escapes udev writes into link names.
std::string decode_udev_escapes(std::string_view name);

}  // namespace pel::platform
