// Where this PC's Include lines reach, read from files of any size and shape: a line across the
// edge of what one read takes, a line longer than that, a file past 1 MiB whose last line has
// no line feed; and the files the reach cannot read whole, which it names, beside those that
// hold no lines at all. Past its own bounds (a line, the paths, the files they match, the folder
// entries looked at) a file counts as unread too; a path named again and again is one path; and
// bracket sets read as ssh's own glob reads them.
#include "sync/config_reach.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>

#include "fs/private_dir.h"
#include "sync/sync_home_fixture.h"

namespace pel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Each unread file's cause carries what its English reason says: rebuilt from the cause and its
// values, the reason reads the same, so the page's words in any language say no less.
void expect_causes_say_the_reasons(const ConfigReach& reach) {
  ASSERT_EQ(reach.unread_causes.size(), reach.unread.size());
  for (std::size_t i = 0; i < reach.unread.size(); ++i) {
    const auto& unread = reach.unread_causes[i];
    SCOPED_TRACE(reach.unread[i]);
    ASSERT_EQ(reach.unread[i].rfind(unread.file + ": ", 0), 0u);
    const auto why = reach.unread[i].substr(unread.file.size() + 2);
    std::map<std::string, std::string> values(unread.values.begin(), unread.values.end());
    const std::map<std::string, std::string> said = {
        {"notRegularFile", "not a regular file"},
        {"lineTooLong", "a line longer than " + values["size"] + " KiB"},
        {"tooManyIncludePaths", "more than " + values["count"] + " Include paths"},
        {"tooManyMatches", "Include paths that match more than " + values["count"] + " files"},
        {"tooManyFolderEntries",
         "Include paths that look through more than " + values["count"] + " folder entries"},
        {"includePathTooLong", "an Include path of " + values["size"] + " bytes or more"},
        {"unpredictablePattern",
         "an Include pattern that ssh's glob reads unpredictably (" + values["pattern"] + ")"},
    };
    if (unread.cause == "readFailed") {
      // The system's own words; the cause names the error kind they stand for.
      EXPECT_FALSE(values["kind"].empty());
      continue;
    }
    const auto expected = said.find(unread.cause);
    ASSERT_NE(expected, said.end()) << unread.cause;
    EXPECT_EQ(why, expected->second);
  }
}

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
      {"a line longer than one read (quoted with its blanks run together)",
       [](const test::SyncHome& h, const std::string& target) {
         const std::string line = "Include " + std::string(70000, ' ') + target;
         h.write(h.ssh_dir / "config", line + "\n");
         return "~/.ssh/config: Include " + target;
       },
       {}},
      {"a line indented past the bound (blanks that open a line count toward none)",
       [](const test::SyncHome& h, const std::string& target) {
         h.write(h.ssh_dir / "config", std::string(300 * 1024, ' ') + "Include " + target + "\n");
         return "~/.ssh/config: Include " + target;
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
    expect_causes_say_the_reasons(reach);
  }
}

// Each row makes ~/.ssh and says whether the app's known_hosts must be reached, and which files
// the reach must count as unread.
struct BoundCase {
  const char* label;
  std::function<void(const test::SyncHome&, const std::string& target)> make;
  bool reached;
  std::vector<std::string> unread;
};

void expect_bound_cases(const std::vector<BoundCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::SyncHome h;
    std::filesystem::create_directories(h.ssh_dir);
    c.make(h, (h.app_data / "known_hosts").string());
    const auto reach = read_config_reach(h.home, h.app_data);
    EXPECT_EQ(!includes_reaching(reach, reach.app_folder, "known_hosts").empty(), c.reached);
    EXPECT_EQ(reach.unread, c.unread);
    expect_causes_say_the_reasons(reach);
  }
}

std::string repeated_to_size(const std::string& line, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += line;
  return text;
}

TEST(ConfigReach, PastItsBoundsAFileCountsAsUnread) {
  expect_bound_cases({
      {"an Include line longer than 256 KiB",
       [](const test::SyncHome& h, const std::string& target) {
         h.write(h.ssh_dir / "config",
                 "Include " + std::string(300 * 1024, 'a') + "\nInclude " + target + "\n");
       },
       false,
       {"~/.ssh/config: a line longer than 256 KiB"}},
      {"the same line in an included file without a line feed",
       [](const test::SyncHome& h, const std::string& target) {
         h.write(h.ssh_dir / "config", "Include " + target + "\nInclude big\n");
         h.write(h.ssh_dir / "big", "  iNc\"lude\" q" + std::string(2 * 1024 * 1024, 'x'));
       },
       true,
       {"~/.ssh/big: a line longer than 256 KiB"}},
      {"more than 256 different Include paths",
       [](const test::SyncHome& h, const std::string& target) {
         std::string config;
         for (int i = 0; i < 300; ++i) config += "Include p" + std::to_string(i) + "\n";
         h.write(h.ssh_dir / "config", config + "Include " + target + "\n");
       },
       false,
       {"~/.ssh/config: more than 256 Include paths"}},
      {"paths that match more than 1024 files",
       [](const test::SyncHome& h, const std::string& target) {
         h.write(h.ssh_dir / "config", "Include many/*\nInclude " + target + "\n");
         for (int i = 0; i < 1100; ++i) h.write(h.ssh_dir / "many" / std::to_string(i), "");
       },
       false,
       {"~/.ssh/config: Include paths that match more than 1024 files"}},
      {"paths that look through more than 65536 folder entries",
       [](const test::SyncHome& h, const std::string& target) {
         // Two links back to their own folder beside 100 files: each wildcard level doubles the
         // folders, 512 at the ninth, and each of them is 104 entries to look through.
         std::filesystem::create_directories(h.ssh_dir / "fan");
         std::filesystem::create_directory_symlink(".", h.ssh_dir / "fan" / "l1");
         std::filesystem::create_directory_symlink(".", h.ssh_dir / "fan" / "l2");
         for (int i = 0; i < 100; ++i) h.write(h.ssh_dir / "fan" / ("f" + std::to_string(i)), "");
         std::string deep = "fan";
         for (int level = 0; level < 9; ++level) deep += "/*";
         h.write(h.ssh_dir / "config", "Include " + deep + "/none\nInclude " + target + "\n");
       },
       false,
       {"~/.ssh/config: Include paths that look through more than 65536 folder entries"}},
      {"a path of 4096 bytes",
       [](const test::SyncHome& h, const std::string& target) {
         h.write(h.ssh_dir / "config",
                 "Include /" + std::string(4095, 'p') + "\nInclude " + target + "\n");
       },
       true,
       {"~/.ssh/config: an Include path of 4096 bytes or more"}},
      {"a class that takes the set's only closing bracket",
       [](const test::SyncHome& h, const std::string& target) {
         h.write(h.ssh_dir / "config", "Include x[[:alpha:]\nInclude " + target + "\n");
       },
       true,
       {"~/.ssh/config: an Include pattern that ssh's glob reads unpredictably (x[[:alpha:])"}},
      // Within the bounds:
      {"paths that match exactly 1024 files, in a folder named on its own",
       [](const test::SyncHome& h, const std::string& target) {
         h.write(h.ssh_dir / "config", "Include many/*\nInclude " + target + "\n");
         for (int i = 0; i < 1024; ++i) h.write(h.ssh_dir / "many" / std::to_string(i), "");
       },
       true,
       {}},
      {"a line of any length that no reader takes for an Include line",
       [](const test::SyncHome& h, const std::string& target) {
         h.write(h.ssh_dir / "config",
                 "Host " + repeated_to_size("h ", 1024 * 1024) + "\nInclude " + target + "\n");
       },
       true,
       {}},
      {"a file met first as deep as ssh follows Include lines, then near the top",
       [](const test::SyncHome& h, const std::string& target) {
         for (int i = 1; i < 15; ++i)
           h.write(h.ssh_dir / ("c" + std::to_string(i)),
                   "Include c" + std::to_string(i + 1) + "\n");
         h.write(h.ssh_dir / "c15", "Include x\n");
         h.write(h.ssh_dir / "x", "Include y\n");
         h.write(h.ssh_dir / "y", "Include " + target + "\n");
         h.write(h.ssh_dir / "config", "Include c1\nInclude x\n");
       },
       true,
       {}},
  });
}

// A config of 1 MiB that names the same path on every line holds one path, globbed once, and
// names each of its first lines once; each matched file is read once.
TEST(ConfigReach, APathNamedOnEveryLineIsOnePath) {
  test::SyncHome h;
  ensure_private_dir(h.ssh_dir);
  for (int i = 0; i < 20; ++i)
    h.write(h.ssh_dir / ("q" + std::to_string(i)),
            "Include " + (h.app_data / "known_hosts").string() + "\n");
  h.write(h.ssh_dir / "config", repeated_to_size("Include q*\n", 1024 * 1024) + "include  q*\n");
  const auto reach = read_config_reach(h.home, h.app_data);
  EXPECT_THAT(reach.unread, IsEmpty());
  ASSERT_THAT(reach.rules, SizeIs(2));
  EXPECT_THAT(reach.rules[0].where,
              ElementsAre("~/.ssh/config: Include q*", "~/.ssh/config: include q*"));
  EXPECT_THAT(reach.rules[0].files, SizeIs(20));
  EXPECT_THAT(includes_reaching(reach, reach.ssh_folder, "q7"),
              ElementsAre("~/.ssh/config: Include q*", "~/.ssh/config: include q*"));
  // Each of the 20 files names the app's known_hosts: the first lines of them are named.
  EXPECT_THAT(includes_reaching(reach, reach.app_folder, "known_hosts"),
              ElementsAre("~/.ssh/q0: Include " + (h.app_data / "known_hosts").string(),
                          "~/.ssh/q1: Include " + (h.app_data / "known_hosts").string(),
                          "~/.ssh/q10: Include " + (h.app_data / "known_hosts").string(),
                          "~/.ssh/q11: Include " + (h.app_data / "known_hosts").string()));
}

// "[^k]" is a set of "^" and "k" to ssh, which therefore reads the app's known_hosts through it.
TEST(ConfigReach, BracketSetsReachWhatSshReads) {
  const struct {
    std::string pattern;
    bool reached;
  } cases[] = {
      {"[^k]nown_hosts", true},       {"[!k]nown_hosts", false}, {"[!x]nown_hosts", true},
      {"[^x]nown_hosts", false},      {"[]k]nown_hosts", true},  {"[[:lower:]]nown_hosts", true},
      {"[[:foo:]]nown_hosts", false}, {"\\known_hosts", true},   {"known_host[!s]", false},
  };
  for (const auto& c : cases) {
    for (const bool exists : {false, true}) {
      SCOPED_TRACE(c.pattern + (exists ? " (the file exists)" : " (no file yet)"));
      test::SyncHome h;
      ensure_private_dir(h.ssh_dir);
      if (exists) h.write(h.app_data / "known_hosts", "");
      h.write(h.ssh_dir / "config", "Include " + h.app_data.string() + "/" + c.pattern + "\n");
      const auto reach = read_config_reach(h.home, h.app_data);
      EXPECT_EQ(includes_reaching(reach, reach.app_folder, "known_hosts").size(),
                c.reached ? 1u : 0u);
    }
  }
}

}  // namespace
}  // namespace pel
