/*
 * Covers which mounted volumes are shown on each system and in what order, first on made-up lists
 * and then on the answer of the "fs_volumes" command. The filter carries a set of seen mount
 * points from one volume to the next, so its result depends on the order of the list. The last
 * test applies the same filter and comparison to the command's records, which works on whatever
 * volumes the machine has.
 */
#include "fs/volumes.h"

#include <gtest/gtest.h>

#include "support/test_app.h"

namespace pel {
namespace {

Volume volume(std::string mount_point, std::string fs = "ext4", std::string name = "") {
  Volume v;
  v.mount_point = std::move(mount_point);
  v.fs = std::move(fs);
  v.name = std::move(name);
  return v;
}

std::vector<std::string> visible(std::string_view os, const std::vector<Volume>& volumes) {
  // Starts empty for each list, so repeats count only within one call. The file system type is
  // part of the result to show which of two equal mount points was kept.
  std::set<std::string> seen;
  std::vector<std::string> kept;
  for (const auto& v : volumes) {
    if (volume_visible(os, seen, v)) kept.push_back(v.mount_point + " " + v.fs);
  }
  return kept;
}

TEST(VolumeVisible, FiltersBySystem) {
  const std::vector<Volume> mounts = {
      volume("/"),
      volume("/tmp", "tmpfs"),
      volume("/boot/efi", "vfat"),
      volume("/boot"),
      volume("/run/media/user/stick", "vfat"),
      volume("/run/user/1000", "ext4"),
      volume("/var/lib/docker"),
      volume("/var/library"),
      volume("/proc", "proc"),
      volume("/snapshots"),
      volume("/home"),
      volume("/home", "btrfs"),
      volume("/Volumes/Backup", "apfs"),
      volume("/System/Volumes/Data", "apfs"),
  };
  // The first "/home" wins and the btrfs one is dropped. "/var/library" stays although its text
  // begins with "/var/lib", so hidden folders are not matched by bare text.
  EXPECT_EQ(visible("linux", mounts),
            (std::vector<std::string>{"/ ext4", "/run/media/user/stick vfat", "/var/library ext4",
                                      "/snapshots ext4", "/home ext4", "/Volumes/Backup apfs",
                                      "/System/Volumes/Data apfs"}));
  EXPECT_EQ(visible("macos", mounts), (std::vector<std::string>{"/ ext4", "/Volumes/Backup apfs"}));
  // 14 mounts go in and 13 come out.
  EXPECT_EQ(visible("windows", mounts).size(), mounts.size() - 1) << "only the repeated /home goes";
}

TEST(VolumeOrder, RootFirstThenLowerCasedMountPoints) {
  std::vector<Volume> volumes = {
      volume("/mnt/b", "ext4", "first b"),  volume("/MNT/A"), volume("/"), volume("/mnt"),
      volume("/mnt/B", "ext4", "second b"), volume("/Mnt/a")};
  // "/MNT/A" and "/Mnt/a" compare as equal once lower-cased, so only a stable sort is sure to keep
  // them in input order, as the expected list requires.
  std::stable_sort(volumes.begin(), volumes.end(), volume_order);
  std::vector<std::string> order;
  for (const auto& v : volumes) order.push_back(v.mount_point);
  EXPECT_EQ(order, (std::vector<std::string>{"/", "/mnt", "/MNT/A", "/Mnt/a", "/mnt/b", "/mnt/B"}));
  // Sorting needs a strict order: a volume must not come before itself, and the root's special
  // place must not break that.
  EXPECT_FALSE(volume_order(volume("/"), volume("/")));
}

TEST(FsVolumes, AnswersVisibleVolumesInOrderWithTheirFields) {
  test::TestApp app;
  auto answer = app.call("fs_volumes");
  ASSERT_TRUE(answer.ok()) << answer.error_message();
  ASSERT_TRUE(answer.value.is_array());
  std::set<std::string> seen;
  Volume previous;
  bool first = true;
  for (const auto& record : answer.value) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    // This order is not alphabetical, so the answer has to keep the order in which its fields were
    // added.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "mountPoint", "fs", "totalBytes",
                                              "availableBytes", "removable"}));
    Volume v = volume(record["mountPoint"], record["fs"]);
    // Sharing `seen` across the records also makes a repeated mount point fail.
    EXPECT_TRUE(volume_visible("linux", seen, v)) << v.mount_point;
    EXPECT_LE(record["availableBytes"].get<std::uint64_t>(),
              record["totalBytes"].get<std::uint64_t>());
    // Neighbours may tie; the check only refuses a volume that belongs before the one ahead of it.
    if (!first) EXPECT_FALSE(volume_order(v, previous)) << v.mount_point;
    previous = v;
    first = false;
  }
}

}  // namespace
}  // namespace pel
