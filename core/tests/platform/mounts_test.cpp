/*
 * Checks the parsing of mountinfo text, the decoding of udev escapes and the recognition of
 * network file systems on fixed strings. One test reads the mounts of the running process instead,
 * and so relies only on there being a root mount.
 */
#include "platform/mounts.h"

#include <gtest/gtest.h>

namespace pel {
namespace {

TEST(Mountinfo, ReadsMountPointTypeSourceAndDevice) {
  // Five of the eight lines are well formed. The optional fields before the lone "-" vary from
  // none to two, so type and source can only be found by that separator. Escapes are octal: \040
  // is 32, a blank, and \134 is 92, a backslash. The last line has no newline and still counts.
  const char* text =
      "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
      "23 22 0:21 / /proc rw,nosuid - proc proc rw\n"
      "40 22 8:17 / /run/media/user/My\\040Stick rw shared:5 master:2 - vfat /dev/sdb1 rw\n"
      "41 22 0:50 / /mnt/tab\\011and\\134slash rw - tmpfs none rw\n"
      "broken line without fields\n"
      "42 22 nodevice / /mnt/x rw - ext4 /dev/x rw\n"
      "43 22 0:51 / /mnt/no-separator rw shared:9 ext4 /dev/y rw x\n"
      "44 22 0:52 / /mnt/last rw - nfs4 server:/export rw";
  auto records = platform::parse_mountinfo(text);
  struct Expected {
    std::string mount_point, fs_type, source;
    unsigned major, minor;
  } expected[] = {
      {"/", "ext4", "/dev/sda2", 8, 2},
      {"/proc", "proc", "proc", 0, 21},
      {"/run/media/user/My Stick", "vfat", "/dev/sdb1", 8, 17},
      {"/mnt/tab\tand\\slash", "tmpfs", "none", 0, 50},
      {"/mnt/last", "nfs4", "server:/export", 0, 52},
  };
  // This must stop the test on a mismatch, because the loop indexes both lists by the same i.
  ASSERT_EQ(records.size(), std::size(expected)) << "malformed lines are skipped";
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(expected[i].mount_point);
    EXPECT_EQ(records[i].mount_point, expected[i].mount_point);
    EXPECT_EQ(records[i].fs_type, expected[i].fs_type);
    EXPECT_EQ(records[i].source, expected[i].source);
    EXPECT_EQ(records[i].device_major, expected[i].major);
    EXPECT_EQ(records[i].device_minor, expected[i].minor);
  }
}

TEST(Mountinfo, ThisProcessHasARootMount) {
  auto records = platform::read_mounts();
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                          [](const auto& r) { return r.mount_point == "/"; }));
}

TEST(VolumeLabelsText, DecodesUdevEscapes) {
  EXPECT_EQ(platform::decode_udev_escapes("My\\x20Disk"), "My Disk");
  EXPECT_EQ(platform::decode_udev_escapes("back\\x5cslash\\x2fx"), "back\\slash/x");
  // Digits that are not hexadecimal leave the escape as it was written.
  EXPECT_EQ(platform::decode_udev_escapes("no\\xzzescape"), "no\\xzzescape");
}

TEST(NetworkFileSystems, AreRecognisedByType) {
  for (auto type : {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs"}) {
    EXPECT_TRUE(platform::is_network_file_system(type)) << type;
  }
  // "nfsd" and plain "fuse" rule out a match by prefix or by the part before the dot.
  for (auto type : {"ext4", "vfat", "btrfs", "fuse", "nfsd"}) {
    EXPECT_FALSE(platform::is_network_file_system(type)) << type;
  }
}

}  // namespace
}  // namespace pel
