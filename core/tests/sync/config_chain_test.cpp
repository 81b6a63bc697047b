// A config version weighed as ssh reads this PC's whole chain: the config and the files it
// includes, in include order, with what IgnoreUnknown sets in one file carried into the files
// after it. Each row's files are handed to `ssh -G` before and after the version is written, so
// that ssh, not the table, decides whether the version makes it refuse the chain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/process.h"
#include "sync/plan.h"
#include "sync/sync_home_fixture.h"
#include "sync/write_hold.h"

namespace pel {
namespace {

namespace fs = std::filesystem;

struct ChainCase {
  const char* label;
  // The files here, by name under ~/.ssh; "@/" in a text stands for ~/.ssh/ written out, as
  // `ssh -F` finds an Include path only so.
  std::map<std::string, std::string> files;
  // The config item a version arrives for, and its text.
  std::string name;
  std::string version;
  // The lines the version makes ssh refuse, as "file:line keyword" ("" for the version's own).
  std::vector<std::string> refused;
  // What ssh refuses cannot be known (a file of the chain ssh reads differently now could not be
  // read here): the files named.
  std::vector<std::string> unknown = {};
};

std::string with_folder(std::string text, const fs::path& ssh_dir) {
  for (auto at = text.find("@/"); at != std::string::npos; at = text.find("@/", at))
    text.replace(at, 2, ssh_dir.string() + "/");
  return text;
}

// Whether ssh reads the chain for a host without refusing it.
bool ssh_reads(const fs::path& ssh_dir) {
  const auto run =
      test::run_process({"/usr/bin/ssh", "-G", "-F", (ssh_dir / "config").string(), "somehost"},
                        {{"SSH_AUTH_SOCK", ""}});
  return run.exit_code == 0;
}

std::vector<std::string> named(const std::vector<RefusedLine>& lines) {
  std::vector<std::string> names;
  for (const auto& line : lines)
    names.push_back(line.file + ":" + std::to_string(line.line) + " " + line.keyword);
  return names;
}

TEST(ConfigChainHold, AVersionIsWeighedAsSshReadsTheWholeChain) {
  const std::string keychain = "Host *\n  UseKeychain yes\n";
  const ChainCase cases[] = {
      {"a config dropping the IgnoreUnknown an included file needs",
       {{"config", "IgnoreUnknown UseKeychain\nInclude @/extra.conf\nHost web\n  Port 2222\n"},
        {"extra.conf", keychain}},
       "config",
       "Include @/extra.conf\nHost web\n  Port 2222\n",
       {"~/.ssh/extra.conf:2 UseKeychain"}},
      {"an included file gaining a keyword the config's IgnoreUnknown names",
       {{"config", "IgnoreUnknown UseKeychain\nInclude @/extra.conf\n"},
        {"extra.conf", "Host web\n  Port 22\n"}},
       "extra.conf",
       keychain,
       {}},
      {"an IgnoreUnknown read only after the file",
       {{"config", "Include @/extra.conf\nIgnoreUnknown UseKeychain\n"},
        {"extra.conf", "Host web\n  Port 22\n"}},
       "extra.conf",
       keychain,
       {":2 UseKeychain"}},
      {"an IgnoreUnknown that counts for one host only",
       {{"config", "Host web\n  IgnoreUnknown UseKeychain\nHost *\n  Include @/extra.conf\n"},
        {"extra.conf", "Port 22\n"}},
       "extra.conf",
       keychain,
       {":2 UseKeychain"}},
      {"an earlier IgnoreUnknown a version adds takes the place of the one a file after needs",
       {{"config", "Include @/a.conf\nIgnoreUnknown UseKeychain\nInclude @/b.conf\n"},
        {"a.conf", "Host a\n  Port 22\n"},
        {"b.conf", keychain}},
       "a.conf",
       "IgnoreUnknown AddKeysToKeychain\nHost a\n  Port 22\n",
       {"~/.ssh/b.conf:2 UseKeychain"}},
      {"an included file moved under a Host line is read for other hosts without its "
       "IgnoreUnknown",
       {{"config", "Include @/extra.conf\n"},
        {"extra.conf", "IgnoreUnknown UseKeychain\nUseKeychain yes\n"}},
       "config",
       "Host web\n  Include @/extra.conf\n",
       {"~/.ssh/extra.conf:2 UseKeychain"}},
      {"a file of the chain whose long line could not be read",
       {{"config", "IgnoreUnknown UseKeychain\nInclude @/extra.conf\n"},
        {"extra.conf", "UseKeychain" + std::string(300 * 1024, ' ') + "yes\n"}},
       "config",
       "Include @/extra.conf\n",
       {},
       {"~/.ssh/extra.conf: a line longer than 256 KiB"}},
      {"the same file entered as before refuses nothing new",
       {{"config", "IgnoreUnknown UseKeychain\nInclude @/extra.conf\nHost web\n  Port 22\n"},
        {"extra.conf", keychain}},
       "config",
       "IgnoreUnknown UseKeychain\nInclude @/extra.conf\nHost web\n  Port 2222\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::SyncHome h;
    fs::create_directories(h.ssh_dir);
    const auto ssh_dir = fs::canonical(h.ssh_dir);
    for (const auto& [name, text] : c.files) h.write(ssh_dir / name, with_folder(text, ssh_dir));
    ASSERT_TRUE(ssh_reads(ssh_dir));
    const auto local = collect_ssh_items(h.places());
    const SyncDocument version{{"text", with_folder(c.version, ssh_dir)}};
    const auto hold = document_hold(ItemKind::sshConfig, c.name, version,
                                    HoldLocal{local, *local.reach}, HoldContext{});
    EXPECT_EQ(named(hold.refused), c.refused);
    EXPECT_EQ(hold.refused_count, c.refused.size());
    EXPECT_EQ(hold.unread_config, c.unknown);

    h.write(ssh_dir / c.name, config_document_text(version));
    EXPECT_EQ(ssh_reads(ssh_dir), c.refused.empty() && c.unknown.empty());
  }
}

// A refused line this PC's file already holds is the user's own and holds nothing wherever a
// version moves it; each excuses one line of the version only, so a copy of it into another
// block (a per-host line copied into Host *, where it stops every host) is new.
TEST(ConfigRefusedLinesGained, EachLineHereExcusesOneLineOfTheVersion) {
  const std::string here = "Host web\n  BatchMode maybe\n";
  struct Case {
    const char* label;
    std::string reference;
    std::string incoming;
    std::vector<std::size_t> gained;
  };
  const Case cases[] = {
      {"the line moved into Host *", here, "Host *\n  BatchMode maybe\nHost web\n", {}},
      {"the line reindented", here, "Host web\n\tBatchMode maybe\n", {}},
      {"a copy into Host *", here, "Host web\n  BatchMode maybe\nHost *\n  BatchMode maybe\n", {4}},
      {"two copies, the first excused",
       here,
       "Host *\n  BatchMode maybe\nHost db\n  BatchMode maybe\nHost web\n  BatchMode maybe\n",
       {4, 6}},
      {"two lines here excuse two",
       here + "Host db\n  BatchMode maybe\n",
       "Host *\n  BatchMode maybe\n  BatchMode maybe\n",
       {}},
      {"the same line refused for another reason",
       "IgnoreUnknown Colour\nColour blue\n",
       "Colour blue\n",
       {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::size_t count = 0;
    std::vector<std::size_t> gained;
    for (const auto& line : refused_lines_added(c.reference, c.incoming, count))
      gained.push_back(line.line);
    EXPECT_EQ(gained, c.gained);
    EXPECT_EQ(count, c.gained.size());
  }
}

}  // namespace
}  // namespace pel
