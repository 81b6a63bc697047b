/*
 * Turns the system's mount table into the sorted list of volumes to show. Each mount passes a
 * network check, then volume_visible, which applies the per-system rule and drops repeated mount
 * points through the caller's `seen` set. Only the survivors are asked for label, removable flag
 * and sizes. The `os` argument makes the filter independent of the running system, although the
 * job itself always passes "linux".
 */
#include "fs/volumes.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "fs/listing.h"
#include "platform/mounts.h"

namespace pel {

namespace {

// Compared as whole strings, so the two fuse entries do not hide other fuse types.
constexpr std::array<std::string_view, 26> kPseudoFileSystems = {
    "autofs",  "binfmt_misc", "bpf",        "cgroup",     "cgroup2",         "configfs",
    "debugfs", "devpts",      "devtmpfs",   "efivarfs",   "fuse.gvfsd-fuse", "fuse.portal",
    "fusectl", "hugetlbfs",   "mqueue",     "nsfs",       "overlay",         "proc",
    "pstore",  "ramfs",       "rpc_pipefs", "securityfs", "squashfs",        "sysfs",
    "tmpfs",   "tracefs"};

constexpr std::array<std::string_view, 8> kSystemMountPoints = {
    "/proc", "/sys", "/dev", "/run", "/snap", "/boot", "/var/lib", "/var/snap"};

bool is_system_mount_point(std::string_view mount_point) {
  // Must come before the loop, where the "/run" entry would otherwise hide everything mounted
  // under /run/media/.
  if (mount_point.starts_with("/run/media/")) return false;
  for (std::string_view system : kSystemMountPoints) {
    if (mount_point == system) return true;
    // The slash test keeps the match on whole components: "/boot/efi" falls under "/boot", but
    // "/bootdisk" does not.
    if (mount_point.size() > system.size() && mount_point.starts_with(system) &&
        mount_point[system.size()] == '/') {
      return true;
    }
  }
  return false;
}

bool passes_system_rule(std::string_view os, const Volume& volume) {
  if (os == "macos")
    return volume.mount_point == "/" || volume.mount_point.starts_with("/Volumes/");
  if (os == "windows") return true;
  if (std::find(kPseudoFileSystems.begin(), kPseudoFileSystems.end(), volume.fs) !=
      kPseudoFileSystems.end()) {
    return false;
  }
  return !is_system_mount_point(volume.mount_point);
}

}  // namespace

bool volume_visible(std::string_view os, std::set<std::string>& seen, const Volume& volume) {
  if (!passes_system_rule(os, volume)) return false;
  // insert reports false for a mount point already present. Volumes refused by the rule above
  // never reach the set, so they cannot block a later one at the same place.
  return seen.insert(volume.mount_point).second;
}

bool volume_order(const Volume& a, const Volume& b) {
  bool a_root = a.mount_point == "/";
  bool b_root = b.mount_point == "/";
  // Two roots compare as equal (false both ways), which the strict weak ordering needed by the
  // sort demands.
  if (a_root || b_root) return a_root && !b_root;
  return lower_case_name(a.mount_point) < lower_case_name(b.mount_point);
}

ojson volume_to_json(const Volume& volume) {
  ojson out = ojson::object();
  out["name"] = volume.name;
  out["mountPoint"] = volume.mount_point;
  out["fs"] = volume.fs;
  out["totalBytes"] = volume.total_bytes;
  out["availableBytes"] = volume.available_bytes;
  out["removable"] = volume.removable;
  return out;
}

std::vector<Volume> fs_volumes_job() {
  platform::VolumeLabels labels;
  std::set<std::string> seen;
  std::vector<Volume> volumes;
  for (const auto& mount : platform::read_mounts()) {
    // Skipped before any size query: a lost server would make statvfs hang.
    if (platform::is_network_file_system(mount.fs_type)) continue;
    Volume volume;
    volume.mount_point = mount.mount_point;
    volume.fs = mount.fs_type;
    if (!volume_visible("linux", seen, volume)) continue;
    volume.name = labels.label_of(mount.device_major, mount.device_minor);
    volume.removable = platform::is_removable_device(mount.device_major, mount.device_minor);
    auto sizes = platform::volume_sizes(mount.mount_point);
    volume.total_bytes = sizes.total_bytes;
    volume.available_bytes = sizes.free_bytes;
    volumes.push_back(std::move(volume));
  }
  // Mount points that differ only in case, such as "/mnt/A" and "/mnt/a", compare equal and keep
  // their mount table order.
  std::stable_sort(volumes.begin(), volumes.end(), volume_order);
  return volumes;
}

}  // namespace pel
