// Where this PC's Include lines reach, read from files of any size and shape: a line across the
// edge of what one read takes, a line longer than that, a file past 1 MiB whose last line has
// no line feed; and the files the reach cannot read whole, which it names, beside those that
// hold no lines at all.
#include "sync/config_reach.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "sync/sync_home_fixture.h"

namespace pel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ConfigReach, ReadsIncludeLinesOfAnySizeAndNamesFilesItCannotReadWhole) {
  struct Case {
    const char* label;
    // Writes ~/.ssh and answers the Include line expected to reach the app's known_hosts.
    std::function<std::string(const test::SyncHome&, const std::string& target)> make;
    std::vector<std::string> unread;
  };
  const std::vector<Case> cases = {
      {"a line across the edge of one read",
       [](const test::SyncHome& h, const std::string& target) {
         const std::string line = "Include " + target;
         h.write(h.ssh_dir / "config",
                 "#" + std::string(65536 - line.size() / 2 - 2, 'x') + "\n" + line + "\n");
         return "~/.ssh/config: " + line;
       },
       {}},
      {"a line longer than one read",
       [](const test::SyncHome& h, const std::string& target) {
         const std::string line = "Include " + std::string(70000, ' ') + target;
         h.write(h.ssh_dir / "config", line + "\n");
         return "~/.ssh/config: " + line;
       },
       {}},
      {"past 1 MiB, the last line without a line feed",
       [](const test::SyncHome& h, const std::string& target) {
         std::string comments;
         while (comments.size() < 2 * 1024 * 1024) comments += "# " + std::string(77, 'c') + "\n";
         h.write(h.ssh_dir / "config", "Include big.conf\n");
         h.write(h.ssh_dir / "big.conf", comments + "Include " + target);
         return "~/.ssh/big.conf: Include " + target;
       },
       {}},
      {"a FIFO",
       [](const test::SyncHome& h, const std::string&) {
         h.write(h.ssh_dir / "config", "Include pipe\n");
         EXPECT_EQ(::mkfifo((h.ssh_dir / "pipe").c_str(), 0600), 0);
         return std::string();
       },
       {"~/.ssh/pipe: not a regular file"}},
      {"a link to no file, a folder and no file at all hold no lines",
       [](const test::SyncHome& h, const std::string&) {
         h.write(h.ssh_dir / "config", "Include gone conf.d missing\n");
         std::filesystem::create_symlink("nothing", h.ssh_dir / "gone");
         std::filesystem::create_directories(h.ssh_dir / "conf.d");
         return std::string();
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::SyncHome h;
    std::filesystem::create_directories(h.ssh_dir);
    const auto reached = c.make(h, (h.app_data / "known_hosts").string());
    const auto reach = read_config_reach(h.home, h.app_data);
    const auto lines = includes_reaching(reach, reach.app_folder, "known_hosts");
    if (reached.empty()) {
      EXPECT_THAT(lines, IsEmpty());
    } else {
      EXPECT_THAT(lines, ElementsAre(reached));
    }
    EXPECT_EQ(reach.unread, c.unread);
  }
}

}  // namespace
}  // namespace pel
